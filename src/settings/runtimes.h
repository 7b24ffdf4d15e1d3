// The installed Java runtimes and development kits, as the control panel and cordctl list them.
#pragma once

#include <windows.h>

#include <cstddef>

#include "common/plugin_constants.h"

namespace cordreg {

// Read-only keys below the vendor's key with one subkey per installed version. Their names and
// values are read in UTF-16: a runtime folder outside the ANSI code page arrives intact.
inline constexpr char kRuntimeListName[] = "Java2 Runtime Environment";
inline constexpr char kDevelopmentKitListName[] = "Java Development Kit";
// The same below HKEY_LOCAL_MACHINE, as the walks open them.
inline constexpr auto kRuntimeListKey = WidenAscii(JoinPath(kVendorKeyPath, kRuntimeListName));
inline constexpr auto kDevelopmentKitListKey =
    WidenAscii(JoinPath(kVendorKeyPath, kDevelopmentKitListName));
inline constexpr wchar_t kMinimumListedVersion[] = L"1.4";
inline constexpr wchar_t kVelunorJavaHomeValue[] = L"VelunorJavaHome";

// Version names, version key paths and runtime folders fit this many characters.
inline constexpr size_t kRuntimeTextSize = 260;

// Reads "VelunorJavaHome" of HKLM\versionKeyPath into buffer (kRuntimeTextSize characters),
// always zero-terminated; true when it was read.
bool ReadVelunorJavaHome(const wchar_t* versionKeyPath, wchar_t* buffer);

// Calls visit(context, version, folder) for each version subkey of HKLM\keyPath at or above
// minimum (lstrcmpW) that has a readable "VelunorJavaHome", in the order the registry lists
// them; stops when visit answers false.
using RuntimeVisit = bool (*)(void* context, const wchar_t* version, const wchar_t* folder);
void ForEachInstalledRuntime(const wchar_t* keyPath, const wchar_t* minimum, RuntimeVisit visit,
                             void* context);

// The same with any callable visit(version, folder) answering bool.
template <typename Visit>
void ForEachInstalledRuntime(const wchar_t* keyPath, const wchar_t* minimum, Visit& visit) {
    ForEachInstalledRuntime(
        keyPath, minimum,
        [](void* context, const wchar_t* version, const wchar_t* folder) {
            return (*static_cast<Visit*>(context))(version, folder);
        },
        &visit);
}

} // namespace cordreg
