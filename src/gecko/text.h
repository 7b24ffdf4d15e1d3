// Bounded text building for folder paths.
#pragma once

#include <windows.h>
#include <cstddef>

#include "registry/registry_text.h"

namespace cordreg {

// Copies text into out; false, with out empty, when it does not fit with its terminator.
bool CopyText(char* out, size_t size, const char* text) noexcept;
// Appends text to the terminated contents of out; false, with out unchanged, when the result
// would not fit with its terminator.
bool AppendText(char* out, size_t size, const char* text) noexcept;

// True when text can name a folder the library works in: an absolute path, with a drive letter
// ("C:\", "C:/") or a UNC name ("\\server\share"). A relative text ("plugins", ".", "C:plugins",
// "\plugins") names a folder below whatever the caller's current folder is. A text that ends in a
// lone lead byte of the ANSI code page is no path either: the backslash or the name appended to
// it would become that character's trail byte.
bool IsAbsoluteFolderText(const char* text) noexcept;

template <size_t N> bool AppendText(char (&out)[N], const char* text) noexcept {
    return AppendText(out, N, text);
}
// out = first followed by second; false, with out empty, when that does not fit.
template <size_t N> bool JoinText(char (&out)[N], const char* first, const char* second) noexcept {
    if (CopyText(out, N, first) && AppendText(out, N, second)) {
        return true;
    }
    out[0] = '\0';
    return false;
}

} // namespace cordreg
