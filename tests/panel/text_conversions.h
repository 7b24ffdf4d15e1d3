// Text conversions for tests that put non-ASCII names in the registry and read them from Java.
#pragma once

#include <windows.h>

#include <string>

#include "common/text.h"

namespace paneltest {

// text in the ANSI code page; "" when it cannot be converted.
inline std::string Ansi(const std::wstring& text) {
    char buffer[1024];
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof(buffer), nullptr, nullptr);
    return n > 0 ? std::string(buffer) : std::string();
}

// A non-ASCII text that the ANSI code page of this run can hold (Latin in Western locales,
// kanji in Japanese ones), so the same test works under every locale; "" when none fits.
inline std::wstring NonAsciiName() {
    for (const wchar_t* candidate :
         {L"Jos\u00e9", L"\u65e5\u672c\u8a9e", L"\u0416\u0435\u043d\u044f"}) {
        BOOL lost = FALSE;
        char buffer[64];
        if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, candidate, -1, buffer, sizeof(buffer),
                                nullptr, &lost) > 0 &&
            !lost) {
            return candidate;
        }
    }
    return L"";
}

// A Java string's UTF-16 units as the test JVM hands them out.
inline std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

// The same for text in the ANSI code page, as the narrow registry calls stored it.
inline std::u16string U16(const std::string& ansi) {
    return U16(cordreg::Widen(ansi.c_str()));
}

} // namespace paneltest
