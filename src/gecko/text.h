// Bounded text building for folder paths.
#pragma once

#include <windows.h>
#include <cstddef>

#include "settings/registry_text.h"

namespace cordreg {

// Copies text into out; false, with out empty, when it does not fit with its terminator.
bool CopyText(char* out, size_t size, const char* text) noexcept;
// Appends text to the terminated contents of out; false, with out unchanged, when the result
// would not fit with its terminator.
bool AppendText(char* out, size_t size, const char* text) noexcept;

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
