// Bounded text building for folder paths, and the test for an absolute folder.
#include "gecko/text.h"

#include "common/ansi_text.h"

#include <cstring>

namespace cordreg {
namespace {

bool IsSeparator(char byte) {
    return byte == '\\' || byte == '/';
}

bool IsDriveLetter(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

} // namespace

bool IsAbsoluteFolderText(const char* text) noexcept {
    // Each && reads the next character only after the one before it matched, so a short text is
    // never read past its terminator: "C:" stops at text[2], which is '\0'.
    const bool drive = IsDriveLetter(text[0]) && text[1] == ':' && IsSeparator(text[2]);
    const bool unc =
        IsSeparator(text[0]) && IsSeparator(text[1]) && text[2] != '\0' && !IsSeparator(text[2]);
    return (drive || unc) && !EndsInLoneLeadByte(text);
}

bool CopyText(char* out, size_t size, const char* text) noexcept {
    // With no room even for the terminator, out cannot be made empty and stays untouched.
    if (size == 0) {
        return false;
    }
    const size_t length = std::strlen(text);
    if (length >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

bool AppendText(char* out, size_t size, const char* text) noexcept {
    // The search stays within size bytes, so an unterminated buffer, or a size of 0, gives false.
    const void* end = std::memchr(out, '\0', size);
    if (end == nullptr) {
        return false;
    }
    const size_t used = static_cast<size_t>(static_cast<const char*>(end) - out);
    const size_t length = std::strlen(text);
    // The terminator lies inside the buffer, so size - used is at least 1 and cannot wrap. With
    // size 8 and used 5, two characters fit and three do not.
    if (length >= size - used) {
        return false;
    }
    std::memcpy(out + used, text, length + 1);
    return true;
}

} // namespace cordreg
