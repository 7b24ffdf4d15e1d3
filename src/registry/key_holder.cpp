// KeyHolder and the level-by-level walk to a registry key.
#include "settings/settings.h"

#include "change/change.h"

#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace cordreg {

KeyHolder::~KeyHolder() {
    Close();
}

LONG KeyHolder::Open(HKEY parent, const char* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(parent, name, 0, access, &opened);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const LONG closed = Reset(opened);
    change::Opened(opened, parent, name);
    return closed;
}

LONG KeyHolder::Open(HKEY parent, const wchar_t* name, REGSAM access) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(parent, name, 0, access, &opened);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const LONG closed = Reset(opened);
    change::Opened(opened, parent, name);
    return closed;
}

LONG KeyHolder::Close() {
    if (key_ == nullptr) {
        return ERROR_SUCCESS;
    }
    HKEY closing = key_;
    key_ = nullptr;
    change::Forget(closing);
    return RegCloseKey(closing);
}

LONG KeyHolder::Reset(HKEY key) {
    const LONG result = Close();
    key_ = key;
    return result;
}

HKEY KeyHolder::Release() {
    HKEY released = key_;
    key_ = nullptr;
    return released;
}

LONG KeyHolder::DeleteSubtree(const char* name) {
    // Depth first, one open holder per level as a recursive walk would hold them, but with the
    // levels on the heap: a hostile tree may be deeper than the thread's stack allows.
    struct Level {
        KeyHolder key;
        std::string name; // below the level above, or below this holder's key
    };
    try {
        // Within a change the whole subtree is kept first, so that the change can be undone.
        LONG result = change::SaveSubtree(key_, name);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        std::deque<Level> levels;
        levels.emplace_back();
        result = levels.back().key.Open(key_, name, kKeyReadWrite);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        levels.back().name = name;
        while (!levels.empty()) {
            Level& deepest = levels.back();
            // Index 0 every time: each pass deletes the subkey it just found.
            char subkey[kKeyNameBufferSize];
            DWORD size = sizeof(subkey);
            FILETIME lastWrite;
            const LONG found = RegEnumKeyExA(deepest.key.Get(), 0, subkey, &size, nullptr, nullptr,
                                             nullptr, &lastWrite);
            if (found == ERROR_SUCCESS) {
                // A name with a zero character in it opens as the key it is in: a walk by
                // name would go round in a circle, and no call by name deletes it.
                if (std::strlen(subkey) != size) {
                    return ERROR_INVALID_DATA;
                }
                levels.emplace_back();
                result = levels.back().key.Open(deepest.key.Get(), subkey, kKeyReadWrite);
                if (result != ERROR_SUCCESS) {
                    return result;
                }
                levels.back().name = subkey;
                continue;
            }
            deepest.key.Close();
            const HKEY parent = levels.size() > 1 ? levels[levels.size() - 2].key.Get() : key_;
            result = change::Applied(RegDeleteKeyA(parent, deepest.name.c_str()));
            levels.pop_back();
            if (result != ERROR_SUCCESS) {
                return result;
            }
        }
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG OpenOrCreateLevel(KeyHolder& level, HKEY parent, const char* name) {
    if (level.Open(parent, name, kKeyReadWrite) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    HKEY created = nullptr;
    const LONG result = change::CreateKey(parent, name, kKeyAllAccess, &created);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return level.Reset(created);
}

LONG ReachKeyPath(KeyHolder* levels, HKEY root, const char* const* names, const REGSAM* masks,
                  size_t count) {
    HKEY parent = root;
    for (size_t i = 0; i < count; ++i) {
        const LONG result = levels[i].Open(parent, names[i], masks[i]);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        parent = levels[i].Get();
    }
    return ERROR_SUCCESS;
}

} // namespace cordreg
