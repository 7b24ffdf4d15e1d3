// KeyHolder and the level-by-level walk to a registry key.
#include "settings/settings.h"

namespace cordreg {

// Keeps one open registry key per holder and closes it when the holder is closed, reset or
// destroyed. Open and ReachLevel pass a key to Reset only once the registry has opened it, so a
// failed open leaves the previous key in place. ReachKeyPath makes each holder the parent of the
// next level, and DeleteSubtree recurses with one holder per depth.
KeyHolder::~KeyHolder() {
    Close();
}

LONG KeyHolder::Open(HKEY parent, const char* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(parent, name, 0, access, &opened);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return Reset(opened);
}

LONG KeyHolder::Close() {
    if (key_ == nullptr) {
        return ERROR_SUCCESS;
    }
    HKEY closing = key_;
    // Cleared before the close, so a later Close or the destructor finds null even if RegCloseKey
    // fails.
    key_ = nullptr;
    return RegCloseKey(closing);
}

LONG KeyHolder::Reset(HKEY key) {
    const LONG result = Close();
    // Taken over even when closing the old key failed: an error from Reset concerns the old key
    // only.
    key_ = key;
    return result;
}

HKEY KeyHolder::Release() {
    HKEY released = key_;
    key_ = nullptr;
    return released;
}

LONG KeyHolder::DeleteSubtree(const char* name) {
    KeyHolder child;
    LONG result = child.Open(key_, name, kKeyReadWrite);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Index 0 every time: each pass deletes the subkey it just found. 256 bytes hold the
    // longest key name the registry allows (255 characters) with its terminating zero.
    for (;;) {
        char subkey[256];
        DWORD size = sizeof(subkey);
        FILETIME lastWrite;
        if (RegEnumKeyExA(child.Get(), 0, subkey, &size, nullptr, nullptr, nullptr, &lastWrite) !=
            ERROR_SUCCESS) {
            // Other failures than the end of the list also land here; RegDeleteKeyA then refuses a
            // key that still has subkeys.
            break;
        }
        result = child.DeleteSubtree(subkey);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    child.Close();
    return RegDeleteKeyA(key_, name);
}

LONG ReachLevel(KeyHolder& level, HKEY parent, const char* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(parent, name, 0, access, &opened);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return level.Reset(opened);
}

LONG ReachKeyPath(KeyHolder* levels, HKEY root, const char* const* names, const REGSAM* masks,
                  size_t count) {
    HKEY parent = root;
    for (size_t i = 0; i < count; ++i) {
        const LONG result = ReachLevel(levels[i], parent, names[i], masks[i]);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        parent = levels[i].Get();
    }
    return ERROR_SUCCESS;
}

} // namespace cordreg
