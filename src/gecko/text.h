// Bounded text building for folder paths, and registry texts read only when terminated.
#pragma once

#include <windows.h>
#include <cstddef>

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

// Reads value name of key as text into buffer, with at most limit bytes (limit <= the buffer's
// size). True only when a terminated text is in the buffer: a value stored without its zero is
// terminated where there is room within the limit; one that fills the limit counts as too long.
// The value's type is not examined. On false the buffer is empty.
bool ReadRegistryText(HKEY key, const char* name, char* buffer, DWORD limit) noexcept;

} // namespace cordreg
