// Text conversions of cordctl.
#include "cli/text.h"

#include "common/text.h"

#include <cstdio>
#include <string>

namespace cordctl {

// Converts text between wide and narrow forms, builds JSON literals and failure messages, and
// compares and splits backslash paths. JsonString and the failure text with a path go through
// Narrow; IsAtOrBelow rests on SameName, which rests on FoldCase.
std::wstring Widen(const std::string& ansi) {
    return cordreg::Widen(ansi.data(), ansi.size());
}

std::string Narrow(const std::wstring& wide, UINT codePage) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    // The first call only measures. With an explicit length no terminating null is counted, so the
    // string gets exactly the converted bytes.
    const int bytes =
        WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

std::string JsonString(const std::wstring& wide) {
    std::string out = "\"";
    for (unsigned char c : Narrow(wide, CP_UTF8)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string SystemFailure(const std::string& what, const std::wstring& path, DWORD error) {
    return SystemFailure(what + " " + Narrow(path), error);
}

std::string SystemFailure(const std::string& what, DWORD error) {
    return what + " (error " + std::to_string(error) + ")";
}

std::wstring FoldCase(const std::wstring& name) {
    std::wstring folded = name;
    if (!folded.empty()) {
        CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    }
    return folded;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    // Folding works in place and keeps the length, so names of different sizes can be rejected
    // without folding.
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::wstring ParentOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::vector<std::wstring> LevelsOf(const std::wstring& path) {
    std::vector<std::wstring> levels;
    size_t start = 0;
    for (size_t slash; (slash = path.find(L'\\', start)) != std::wstring::npos; start = slash + 1) {
        levels.push_back(path.substr(start, slash - start));
    }
    // The rest after the last backslash is a level too, so "a\" gives "a" and an empty one.
    levels.push_back(path.substr(start));
    return levels;
}

bool IsAtOrBelow(const std::wstring& path, const std::wstring& top) {
    // The backslash test keeps "HKLM\AB" from counting as below "HKLM\A": its character at index 6
    // is "B".
    return SameName(path, top) || (path.size() > top.size() && path[top.size()] == L'\\' &&
                                   SameName(path.substr(0, top.size()), top));
}

} // namespace cordctl
