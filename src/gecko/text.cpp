// Bounded text building and registry texts that are sure to be terminated.
#include "gecko/text.h"

#include <cstring>

namespace cordreg {

bool CopyText(char* out, size_t size, const char* text) noexcept {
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
    const void* end = std::memchr(out, '\0', size);
    if (end == nullptr) {
        return false;
    }
    const size_t used = static_cast<size_t>(static_cast<const char*>(end) - out);
    const size_t length = std::strlen(text);
    if (length >= size - used) {
        return false;
    }
    std::memcpy(out + used, text, length + 1);
    return true;
}

} // namespace cordreg
