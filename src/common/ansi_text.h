// Stepping through narrow text in the ANSI code page, where a character may take two bytes.
#pragma once

#include <windows.h>

#include <cstddef>

namespace cordreg {

// The bytes of the character at text: 2 for a double-byte character of the ANSI code page
// (CharNextA's step), 1 otherwise, 0 at the terminating zero. A lead byte right before the
// terminating zero counts as a character of one byte, so no walk ever steps past the end.
inline size_t CharSpan(const char* text) noexcept {
    if (*text == '\0') {
        return 0;
    }
    const size_t span = static_cast<size_t>(CharNextA(text) - text);
    // CharNextA keeps a lead byte and its trail together; a lead byte with the terminating zero
    // behind it has no trail, and taking two bytes there would walk off the end of the text.
    if (span != 2 || text[1] == '\0') {
        return 1;
    }
    return 2;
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

} // namespace cordreg
