// Message texts of the bridge's exceptions, and telling a debugger one.
#include "panel/plugin_exception.h"

#include <algorithm>
#include <cstring>

namespace cordreg {
namespace {

// Callers that pass less than this get nothing, whatever the code.
constexpr DWORD kMinimumMessageBuffer = 40;

const char* const kClassRefTexts[] = {
    "SmartJClassRefException::Invalid Method",
    "SmartJClassRefException::Invalid Field",
    "SmartJClassRefException::Class Not Found",
};

const char* const kJavaRefTexts[] = {
    "SmartJavaRefException::Null Java Reference",
    "SmartJavaRefException::Null JNI Env pointer",
    "SmartJavaRefException::Null Global Reference returned",
    "SmartJavaRefException::Null Local Reference returned",
};

template <size_t N>
void CopyMessage(const char* const (&texts)[N], std::int32_t code, char* buffer, DWORD length) {
    if (length < kMinimumMessageBuffer || buffer == nullptr) {
        return;
    }
    if (code < 0 || static_cast<size_t>(code) >= N) {
        return;
    }
    // The longer texts do not fit a 40-byte buffer: cut them at length - 1 characters.
    const char* text = texts[code];
    const DWORD needed = static_cast<DWORD>(std::strlen(text)) + 1;
    lstrcpynA(buffer, text, static_cast<int>(std::min(length, needed)));
}

} // namespace

void TellDebugger(const PluginException& error) noexcept {
    // Room for the longest text of the tables above.
    char text[64] = "";
    error.GetErrorMessage(text, sizeof(text));
    OutputDebugStringA(text);
}

void SmartJClassRefException::GetErrorMessage(char* buffer, DWORD length) const {
    CopyMessage(kClassRefTexts, code_, buffer, length);
}

void SmartJavaRefException::GetErrorMessage(char* buffer, DWORD length) const {
    CopyMessage(kJavaRefTexts, code_, buffer, length);
}

} // namespace cordreg
