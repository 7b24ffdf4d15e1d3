// DeniedKey: sets and restores a denying DACL on a registry key.
#include "support/key_access.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

namespace testsupport {

DeniedKey::DeniedKey(HKEY root, const std::string& path) {
    LONG r = RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &key_);
    if (r != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open " << path << " to change its DACL: " << r;
        key_ = nullptr;
        return;
    }
    DWORD size = 0;
    RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    if (RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS) {
        saved_.clear();
    }
    // Deny the specific key rights (0x1F: query, set, create subkey, enumerate, notify) to
    // everyone, and allow the rest, so READ_CONTROL | WRITE_DAC still works for the restore.
    PSECURITY_DESCRIPTOR denying = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:(D;OICI;0x1F;;;WD)(A;OICI;KA;;;WD)", SDDL_REVISION_1, &denying, nullptr)) {
        ADD_FAILURE() << "cannot build the denying DACL: " << GetLastError();
        return;
    }
    r = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, denying);
    LocalFree(denying);
    EXPECT_EQ(r, ERROR_SUCCESS) << "RegSetKeySecurity on " << path;
}

DeniedKey::~DeniedKey() {
    if (key_ == nullptr) {
        return;
    }
    if (!saved_.empty()) {
        RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data());
    } else {
        PSECURITY_DESCRIPTOR open = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;KA;;;WD)",
                                                                 SDDL_REVISION_1, &open, nullptr)) {
            RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, open);
            LocalFree(open);
        }
    }
    RegCloseKey(key_);
}

} // namespace testsupport
