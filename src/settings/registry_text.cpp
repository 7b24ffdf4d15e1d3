// Reading registry texts that are sure to be zero-terminated.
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

} // namespace cordreg
