// Text read from the registry, accepted only when it ends with a zero inside its buffer.
#pragma once

#include <windows.h>
#include <cstring>

namespace cordreg {

// RegQueryValueExA hands back a stored text as it was written: one written without its zero
// arrives without one, and when it fills the buffer exactly no zero can follow it. read is the
// byte count the query returned, capacity the size it was given. True when buffer now holds a
// zero-terminated text: a zero among the bytes read, or one put right after them when room is left.
inline bool TerminateRegistryText(char* buffer, DWORD read, DWORD capacity) {
    if (buffer == nullptr || read > capacity) {
        return false;
    }
    if (std::memchr(buffer, '\0', read) != nullptr) {
        return true;
    }
    if (read < capacity) {
        buffer[read] = '\0';
        return true;
    }
    return false;
}

} // namespace cordreg
