// Writing level by level: a key opened or created below its parent, a subtree deleted depth first.
#include "change/change.h"

#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace cordreg {
namespace change {

LONG OpenOrCreateLevel(KeyHolder& level, HKEY parent, const char* name) {
    if (level.Open(parent, name, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    HKEY created = nullptr;
    CORDREG_RETURN_IF_WIN32_ERROR(CreateKey(parent, name, KEY_ALL_ACCESS, &created));
    return level.Reset(created);
}

LONG DeleteSubtree(HKEY parent, const char* name) {
    // Depth first, one open holder per level as a recursive walk would hold them, but with the
    // levels on the heap: a hostile tree may be deeper than the thread's stack allows.
    struct Level {
        KeyHolder key;
        std::string name; // below the level above, or below parent
    };
    try {
        // Within a change the whole subtree is kept first, so that the change can be undone.
        CORDREG_RETURN_IF_WIN32_ERROR(SaveSubtree(parent, name));
        std::deque<Level> levels;
        levels.emplace_back();
        CORDREG_RETURN_IF_WIN32_ERROR(levels.back().key.Open(parent, name, KEY_READ | KEY_WRITE));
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
                CORDREG_RETURN_IF_WIN32_ERROR(
                    levels.back().key.Open(deepest.key.Get(), subkey, KEY_READ | KEY_WRITE));
                levels.back().name = subkey;
                continue;
            }
            deepest.key.Close();
            const HKEY above = levels.size() > 1 ? levels[levels.size() - 2].key.Get() : parent;
            const LONG deleted = Applied(RegDeleteKeyA(above, deepest.name.c_str()));
            levels.pop_back();
            CORDREG_RETURN_IF_WIN32_ERROR(deleted);
        }
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        // Within a change, a subtree left standing fails it: a Delete item's result is not
        // always looked at.
        return Applied(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace change
} // namespace cordreg
