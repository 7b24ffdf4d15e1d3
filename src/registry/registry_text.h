// Registry values: texts read only when zero-terminated inside their buffer and written with their
// zero, numbers read into a zeroed 32-bit buffer.
#pragma once

#include <windows.h>

namespace cordreg {

// RegQueryValueEx hands back a stored text as it was written: one written without its zero
// arrives without one, and when it fills the buffer exactly no zero can follow it. read is the
// byte count the query returned, capacity the buffer's size in bytes; a trailing odd byte of a
// wide text is half a character and not part of it. True when buffer now holds a
// zero-terminated text: a zero among the characters read, or one put right after them when room
// is left.
template <typename Char> bool TerminateRegistryText(Char* buffer, DWORD read, DWORD capacity) {
    if (buffer == nullptr || read > capacity) {
        return false;
    }
    const DWORD count = read / sizeof(Char);
    for (DWORD i = 0; i < count; ++i) {
        if (buffer[i] == Char()) {
            return true;
        }
    }
    if (count < capacity / sizeof(Char)) {
        buffer[count] = Char();
        return true;
    }
    return false;
}

// Reads value name of key as text into buffer, with at most limit bytes (limit <= the buffer's
// size). True only when a terminated text is in the buffer: a value stored without its zero is
// terminated where there is room within the limit; one that fills the limit counts as too long.
// The value's type is not examined. On false the buffer is empty.
bool ReadRegistryText(HKEY key, const char* name, char* buffer, DWORD limit) noexcept;
// The same through RegQueryValueExW, limit in characters: texts outside the ANSI code page
// arrive as Windows holds them.
bool ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD limit) noexcept;

// Reads value name of key into a 32-bit number that starts at 0, with a size of 4 bytes; the type
// is not examined, and a shorter value fills only the low bytes. False, with value 0, when the read
// fails (the value is missing or longer than 4 bytes).
bool ReadRegistryNumber(HKEY key, const char* name, DWORD* value) noexcept;

} // namespace cordreg
