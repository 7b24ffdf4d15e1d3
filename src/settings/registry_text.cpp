// Reading registry texts that are sure to be zero-terminated, and 32-bit numbers.
#include "settings/registry_text.h"

namespace cordreg {

bool ReadRegistryText(HKEY key, const char* name, char* buffer, DWORD limit) noexcept {
    if (limit == 0) {
        return false;
    }
    buffer[0] = '\0';
    DWORD size = limit;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        size > limit) {
        buffer[0] = '\0';
        return false;
    }
    if (TerminateRegistryText(buffer, size, limit)) {
        return true;
    }
    buffer[0] = '\0';
    return false;
}

bool WriteRegistryText(HKEY key, const char* name, const char* text) noexcept {
    const DWORD length = static_cast<DWORD>(lstrlenA(text));
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), length + 1) ==
           ERROR_SUCCESS;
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
