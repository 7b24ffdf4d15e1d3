// ScopedKeyDacl: sets and restores a key's DACL.
#include "support/key_access.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace testsupport {
namespace {

// Puts a DACL written as SDDL on a registry key for the life of an object. The constructor opens
// the key, saves its present DACL and sets the new one; the destructor restores through that same
// handle, without opening the key again.
void SetDacl(HKEY key, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        ADD_FAILURE() << "cannot build the DACL " << sddl << ": " << GetLastError();
        return;
    }
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS) << sddl;
    LocalFree(descriptor);
}

} // namespace

ScopedKeyDacl::ScopedKeyDacl(HKEY root, const std::string& path, const char* sddl) {
    LONG r = RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &key_);
    if (r != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path << " to change its DACL: " << r;
        key_ = nullptr;
        return;
    }
    DWORD size = 0;
    // Without a buffer the call only reports the size needed.
    RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    if (RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS) {
        // Empty marks that nothing was saved, which the destructor checks.
        saved_.clear();
    }
    SetDacl(key_, sddl);
}

ScopedKeyDacl::~ScopedKeyDacl() {
    if (key_ == nullptr) {
        return;
    }
    if (!saved_.empty()) {
        RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data());
    } else {
        // With no saved descriptor, everyone gets full access, inherited by subkeys.
        SetDacl(key_, "D:(A;OICI;KA;;;WD)");
    }
    RegCloseKey(key_);
}

} // namespace testsupport
