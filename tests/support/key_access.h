// Real access denied for tests: a key DACL that the registry enforces.
#pragma once

#include <windows.h>
#include <string>

namespace testsupport {

// While it lives, the key root\path refuses opens for reading or writing to everyone (its DACL
// denies query, set, create, enumerate and notify). The previous DACL is put back afterwards.
class DeniedKey {
public:
    DeniedKey(HKEY root, const std::string& path);
    ~DeniedKey();
    DeniedKey(const DeniedKey&) = delete;
    DeniedKey& operator=(const DeniedKey&) = delete;

private:
    HKEY key_ = nullptr; // held with READ_CONTROL | WRITE_DAC, which the DACL does not deny
    std::string saved_;  // the previous security descriptor, self-relative
};

} // namespace testsupport
