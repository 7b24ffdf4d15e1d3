// Narrow text in the ANSI code page, where a character may take two bytes: stepping through it
// and loading string resources into it, over kernel32 alone (user32's CharNextA and LoadStringA
// give the same results, but loading user32 brings in gdi32 and its font scan).
#pragma once

#include <windows.h>

#include <cstddef>

namespace cordreg {

// The bytes of the character at text: 2 for a double-byte character of the ANSI code page
// (CharNextA's step), 1 otherwise, 0 at the terminating zero. A lead byte right before the
// terminating zero counts as a character of one byte, so no walk ever steps past the end (as
// CharNextA, which keeps a lead byte and its trail together only when the trail is not zero).
inline size_t CharSpan(const char* text) noexcept {
    if (*text == '\0') {
        return 0;
    }
    return IsDBCSLeadByte(static_cast<BYTE>(*text)) && text[1] != '\0' ? 2 : 1;
}

// True when the last character of text is a lead byte of the ANSI code page without its trail
// byte: whatever is appended to such a text becomes part of that character.
inline bool EndsInLoneLeadByte(const char* text) noexcept {
    for (size_t span; (span = CharSpan(text)) != 0; text += span) {
        if (text[span] == '\0') {
            return span == 1 && IsDBCSLeadByte(static_cast<BYTE>(*text));
        }
    }
    return false;
}

// String id of the module's string table, as LoadStringA loads it: the block is found with
// FindResourceW, so the loader picks its language as for any resource; the text is converted to
// the ANSI code page character by character and cut, never inside a double-byte character, to
// fit size - 1 bytes; buffer always ends with a zero. Returns the bytes written without the zero
// (0 for a missing string); 0 and nothing written when size is not positive.
int LoadAnsiString(HMODULE module, UINT id, char* buffer, int size) noexcept;

} // namespace cordreg
