// Mapping the predefined roots onto a scratch tree with RegOverridePredefKey.
#include "registry/predefined_roots.h"

#include <string>

#include "common/result.h"
#include "registry/key_holder.h"

namespace cordreg {

const PredefinedRoot kPredefinedRoots[kPredefinedRootCount] = {
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT", "HKLM\\SOFTWARE\\Classes"},
    {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_USERS, "HKU", "HKEY_USERS", "HKU"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG", "HKCC"},
    {HKEY_PERFORMANCE_DATA, "HKPD", "HKEY_PERFORMANCE_DATA", "HKPD"},
    {HKEY_DYN_DATA, "HKDD", "HKEY_DYN_DATA", nullptr},
};

// Compares handle values, which an override leaves unchanged, so a root is still recognized while
// it is mapped.
const PredefinedRoot* FindPredefinedRoot(HKEY key) {
    for (const PredefinedRoot& root : kPredefinedRoots) {
        if (root.key == key) {
            return &root;
        }
    }
    return nullptr;
}

HKEY FindPredefinedRoot(const char* name) {
    for (const PredefinedRoot& root : kPredefinedRoots) {
        if (lstrcmpiA(name, root.shortName) == 0 || lstrcmpiA(name, root.longName) == 0) {
            return root.key;
        }
    }
    return nullptr;
}

bool IsPredefinedRoot(HKEY key) {
    return FindPredefinedRoot(key) != nullptr;
}

LONG MapPredefinedRoots(HKEY parent, const char* path) {
    KeyHolder scratch[kPredefinedRootCount];
    for (size_t i = 0; i < kPredefinedRootCount; ++i) {
        if (kPredefinedRoots[i].scratch == nullptr) {
            continue;
        }
        // With path "T" the HKCR row gives T\HKLM\SOFTWARE\Classes; RegCreateKeyExA also creates
        // the levels in between that are absent.
        const std::string sub = std::string(path) + "\\" + kPredefinedRoots[i].scratch;
        HKEY created = nullptr;
        // A failure here returns before any root is overridden. The holders close the handles
        // gathered so far, but the keys already created stay in the registry.
        CORDREG_RETURN_IF_WIN32_ERROR(RegCreateKeyExA(parent, sub.c_str(), 0, nullptr, 0,
                                                      KEY_ALL_ACCESS, nullptr, &created, nullptr));
        scratch[i].Reset(created);
    }
    // Only once every stand-in exists: parent may itself be a predefined root that is remapped.
    for (size_t i = 0; i < kPredefinedRootCount; ++i) {
        if (kPredefinedRoots[i].scratch == nullptr) {
            continue;
        }
        const LONG result = RegOverridePredefKey(kPredefinedRoots[i].key, scratch[i].Get());
        if (result != ERROR_SUCCESS) {
            // Resets the rows this loop has not reached as well; result already holds the failure
            // to report.
            UnmapPredefinedRoots();
            return result;
        }
    }
    // The override holds a handle of its own: ours close with the holders.
    return ERROR_SUCCESS;
}

void UnmapPredefinedRoots() {
    for (const PredefinedRoot& root : kPredefinedRoots) {
        if (root.scratch != nullptr) {
            RegOverridePredefKey(root.key, nullptr);
        }
    }
}

} // namespace cordreg
