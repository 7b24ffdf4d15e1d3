// The installed Java runtimes and development kits: one walk over the version subkeys.
#include "settings/runtimes.h"

#include "registry/registry_text.h"
#include "settings/settings.h"

#include <cwchar>

namespace cordreg {

bool ReadVelunorJavaHome(const wchar_t* versionKeyPath, wchar_t* buffer) {
    buffer[0] = L'\0';
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, versionKeyPath, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    // Registry data need not end in a zero: a text that fills the whole buffer without one
    // counts as unreadable rather than running on past it.
    return ReadRegistryText(key.Get(), kVelunorJavaHomeValue, buffer, kRuntimeTextSize);
}

void ForEachInstalledRuntime(const wchar_t* keyPath, const wchar_t* minimum, RuntimeVisit visit,
                             void* context) {
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    const size_t keyPathLength = static_cast<size_t>(lstrlenW(keyPath));
    wchar_t name[kRuntimeTextSize];
    wchar_t versionPath[kRuntimeTextSize];
    wchar_t home[kRuntimeTextSize];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = kRuntimeTextSize;
        const LONG enumerated =
            RegEnumKeyExW(key.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        // ERROR_MORE_DATA concerns this one name: the versions after it are still listed. Any
        // other failure (ERROR_NO_MORE_ITEMS, a key deleted meanwhile) would recur at every
        // later index, so it ends the walk.
        if (enumerated == ERROR_MORE_DATA) {
            continue;
        }
        if (enumerated != ERROR_SUCCESS) {
            break;
        }
        if (lstrcmpW(name, minimum) < 0) {
            continue;
        }
        // A path that does not fit the buffer cannot be opened as named: skip the version.
        if (keyPathLength + 1 + nameSize >= kRuntimeTextSize) {
            continue;
        }
        wmemcpy(versionPath, keyPath, keyPathLength);
        versionPath[keyPathLength] = L'\\';
        wmemcpy(versionPath + keyPathLength + 1, name, nameSize + 1);
        if (!ReadVelunorJavaHome(versionPath, home)) {
            continue;
        }
        if (!visit(context, name, home)) {
            return;
        }
    }
}

} // namespace cordreg
