// Reading registry texts that are sure to be zero-terminated, and 32-bit numbers.
#include "registry/registry_text.h"

namespace cordreg {

namespace {

// Reads registry values into buffers of the caller and reports success as a bool, clearing the
// output when a read fails. The two QueryValue overloads pick the ANSI or wide API by the type of
// the name, so one ReadText template serves both public text readers. Numbers take a separate path
// with a fixed 4-byte buffer.
LONG QueryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
    return RegQueryValueExA(key, name, nullptr, type, data, size);
}

LONG QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
    return RegQueryValueExW(key, name, nullptr, type, data, size);
}

template <typename Char> bool ReadText(HKEY key, const Char* name, Char* buffer, DWORD limit) {
    if (limit == 0) {
        return false;
    }
    buffer[0] = Char();
    // The API counts bytes while limit counts characters: a wide limit of 260 becomes 520 bytes.
    const DWORD capacity = limit * sizeof(Char);
    DWORD size = capacity;
    DWORD type = 0;
    if (QueryValue(key, name, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        size > capacity) {
        // A failed query may have written to the buffer, so it is emptied again.
        buffer[0] = Char();
        return false;
    }
    // "abcd" stored without its zero passes with a limit of 5, the zero going to index 4, and
    // fails with a limit of 4.
    if (TerminateRegistryText(buffer, size, capacity)) {
        return true;
    }
    buffer[0] = Char();
    return false;
}

} // namespace

bool ReadRegistryText(HKEY key, const char* name, char* buffer, DWORD limit) noexcept {
    return ReadText(key, name, buffer, limit);
}

bool ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD limit) noexcept {
    return ReadText(key, name, buffer, limit);
}

bool ReadRegistryNumber(HKEY key, const char* name, DWORD* value) noexcept {
    *value = 0;
    DWORD size = sizeof(*value);
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
        // A value too long for the buffer may have left part of itself there.
        *value = 0;
        return false;
    }
    return true;
}

} // namespace cordreg
