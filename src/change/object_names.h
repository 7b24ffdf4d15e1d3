// Keys as the change layer names them in its records: the object manager's "\REGISTRY\..." name,
// or a mark for a predefined root as this process maps it; and opening a key by such a name.
#pragma once

#include "registry/key_holder.h"
#include "registry/predefined_roots.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// The first character of a path that begins with a predefined root: "#80000002".
inline constexpr wchar_t kRootMark = L'#';

// A key's path: "\REGISTRY\..." as the object manager names it, or "#80000002" and a path below
// for a predefined root, whose mapping the process decides (RegOverridePredefKey).
bool KeyPath(HKEY key, std::wstring* path);
// The predefined root a path of KeyPath's "#8000000N" form begins with; 0, or
// ERROR_INVALID_DATA when it begins with no root.
LONG OpenRootMark(const std::wstring& path, HKEY* root);
// Opens the key at path; like RegOpenKeyExW, 0 or the failure. The key may be a predefined root:
// hold it in a UniqueKeyOrRoot, which never closes one.
LONG OpenKeyAt(const std::wstring& path, REGSAM access, HKEY* key);
// Whether this 32-bit process runs on 64-bit Windows (WoW64), whose opens below HKLM\SOFTWARE
// and of some class keys the system redirects to their Wow6432Node; also when that cannot be told.
bool RunsUnderWow64() noexcept;

} // namespace change
} // namespace cordreg
