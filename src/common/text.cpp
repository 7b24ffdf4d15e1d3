// Widening ANSI text.
#include "common/text.h"

#include <new>

namespace cordreg {

std::wstring Widen(const char* text, size_t length) {
    if (text == nullptr || length == 0 || (length == std::wstring::npos && *text == '\0')) {
        return std::wstring();
    }
    // With -1 the API reads up to the terminating zero and counts it: "abc" measures 4 for npos,
    // but 3 for a length of 3.
    const int count = length == std::wstring::npos ? -1 : static_cast<int>(length);
    // Without a buffer the call only measures; the second call fills a string of exactly that
    // size.
    const int wide = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
    if (wide <= 0) {
        throw std::bad_alloc();
    }
    std::wstring result(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, count, &result[0], wide);
    // With -1 the count includes the terminating zero.
    if (count == -1) {
        result.resize(static_cast<size_t>(wide) - 1);
    }
    return result;
}

bool WidenInto(const char* text, wchar_t* wide, size_t capacity) noexcept {
    // The capacity counts wide characters, not bytes.
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, static_cast<int>(capacity)) != 0;
}

} // namespace cordreg
