// LoadStringA's string lookup over kernel32.
#include "common/ansi_text.h"

namespace cordreg {

int LoadAnsiString(HMODULE module, UINT id, char* buffer, int size) noexcept {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    int written = 0;
    // A string table block holds 16 strings, each its length in UTF-16 units and then its units.
    const HRSRC found =
        FindResourceW(module, MAKEINTRESOURCEW((LOWORD(id) >> 4) + 1), MAKEINTRESOURCEW(6));
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* units =
        static_cast<const WCHAR*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (units != nullptr) {
        const WCHAR* end = units + SizeofResource(module, found) / sizeof(WCHAR);
        for (UINT skip = id & 0x0F; skip > 0 && units < end; --skip) {
            units += *units + 1;
        }
        if (units < end) {
            const WCHAR* text = units + 1;
            const WCHAR* textEnd = text + *units <= end ? text + *units : end;
            for (; text < textEnd; ++text) {
                char bytes[2];
                const int length =
                    WideCharToMultiByte(CP_ACP, 0, text, 1, bytes, sizeof(bytes), nullptr, nullptr);
                if (length <= 0 || written + length > size - 1) {
                    break; // no part of a character that does not fit
                }
                for (int i = 0; i < length; ++i) {
                    buffer[written++] = bytes[i];
                }
            }
        }
    }
    buffer[written] = '\0';
    return written;
}

} // namespace cordreg
