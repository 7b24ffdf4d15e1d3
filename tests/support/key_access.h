// Real access denied for tests: key DACLs that the registry enforces.
#pragma once

#include <windows.h>
#include <string>

namespace testsupport {

// While it lives, the key root\path carries the DACL given in SDDL form; the previous DACL is put
// back afterwards. The DACL must leave READ_CONTROL | WRITE_DAC to everyone for the restore.
class ScopedKeyDacl {
public:
    ScopedKeyDacl(HKEY root, const std::string& path, const char* sddl);
    ~ScopedKeyDacl();
    ScopedKeyDacl(const ScopedKeyDacl&) = delete;
    ScopedKeyDacl& operator=(const ScopedKeyDacl&) = delete;

private:
    HKEY key_ = nullptr; // held with READ_CONTROL | WRITE_DAC
    std::string saved_;  // the previous security descriptor, self-relative
};

// Opens for reading or writing are refused to everyone (query, set, create, enumerate and notify
// are denied), for the key and the subkeys it passes the DACL on to.
class DeniedKey : public ScopedKeyDacl {
public:
    DeniedKey(HKEY root, const std::string& path)
        : ScopedKeyDacl(root, path, "D:(D;OICI;0x1F;;;WD)(A;OICI;KA;;;WD)") {}
};

// KEY_READ only (and the rights to restore it): opens with all access and creations beneath it
// are refused.
class ReadOnlyKey : public ScopedKeyDacl {
public:
    ReadOnlyKey(HKEY root, const std::string& path)
        : ScopedKeyDacl(root, path, "D:(A;OICI;0x20019;;;WD)(A;;0x60000;;;WD)") {}
};

} // namespace testsupport
