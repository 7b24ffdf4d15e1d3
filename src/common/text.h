// Text every floor shares: hexadecimal digits, UTF-16 from the ANSI code page, and the 64-bit
// FNV-1a hash.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cordreg {

// The digit of the low four bits of value, in upper or lower case.
inline char HexDigit(unsigned value) noexcept {
    return "0123456789ABCDEF"[value & 0xF];
}
inline char LowerHexDigit(unsigned value) noexcept {
    return "0123456789abcdef"[value & 0xF];
}
// The value of a hexadecimal digit of either case; -1 for any other character.
inline int HexValue(wchar_t digit) noexcept {
    if (digit >= L'0' && digit <= L'9') {
        return digit - L'0';
    }
    if (digit >= L'A' && digit <= L'F') {
        return digit - L'A' + 10;
    }
    if (digit >= L'a' && digit <= L'f') {
        return digit - L'a' + 10;
    }
    return -1;
}

// length bytes of ANSI text (up to its zero when length is npos) as UTF-16: empty for null or
// empty text. MultiByteToWideChar fails for such text only when memory runs out, and so the
// failure is std::bad_alloc.
std::wstring Widen(const char* text, size_t length = std::wstring::npos);
// The same into wide, capacity characters with the terminating zero; false, with the last error
// set, when the text does not fit.
bool WidenInto(const char* text, wchar_t* wide, size_t capacity) noexcept;

// FNV-1a over 64 bits, one unit (a byte, or a UTF-16 unit) a step.
inline constexpr uint64_t kFnvBasis = 14695981039346656037ull;
inline constexpr uint64_t FnvStep(uint64_t hash, uint32_t unit) noexcept {
    return (hash ^ unit) * 1099511628211ull;
}

} // namespace cordreg
