// Text between the registry's UTF-16, the console's ANSI code page and JSON's UTF-8, and the
// names and backslash paths of keys and files.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace cordctl {

std::wstring Widen(const std::string& ansi);
// In the ANSI code page (what the library's paths and the console use) or another code page.
std::string Narrow(const std::wstring& wide, UINT codePage = CP_ACP);
// A JSON string literal, quotes included, in UTF-8.
std::string JsonString(const std::wstring& wide);
// "what path (error N)": a system call's failure on path as the messages tell it.
std::string SystemFailure(const std::string& what, const std::wstring& path, DWORD error);
// "what (error N)", for a failure that concerns no path.
std::string SystemFailure(const std::string& what, DWORD error);
// Equal letter case aside, as the registry and the file system compare names.
bool SameName(const std::wstring& a, const std::wstring& b);
// The upper-case form under which names compare equal letter case aside.
std::wstring FoldCase(const std::wstring& name);

// Backslash paths of keys and files.
// The path without its last level ("HKLM\A" of "HKLM\A\B"); empty for a path of one level.
std::wstring ParentOf(const std::wstring& path);
// The levels of a path: "a", "b" and "c" of "a\b\c" (one empty level of an empty path).
std::vector<std::wstring> LevelsOf(const std::wstring& path);
// Whether path is top or lies below it, letter case aside.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& top);

} // namespace cordctl
