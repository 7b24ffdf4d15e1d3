// cordctl's messages: one line each on stderr, system errors with the system's own text.
#include "cli/cordctl.h"

#include <cstdarg>
#include <utility>

namespace cordctl {
namespace {

// Writes cordctl's messages to stderr and turns system error codes into text for them. Report and
// UsageError both pass their arguments to ReportLine, which prints directly or, while g_respell is
// set, formats the whole message first and prints what that function returns. SystemText and
// HresultText share MessageText for the wording.
std::function<std::string(const std::string&)> g_respell;

void ReportLine(const char* format, va_list args) {
    std::fputs("cordctl: ", stderr);
    if (!g_respell) {
        std::vfprintf(stderr, format, args);
    } else {
        va_list counted;
        // The measuring pass uses up its argument list, so it works on a copy and leaves args for
        // the pass that writes.
        va_copy(counted, args);
        const int length = std::vsnprintf(nullptr, 0, format, counted);
        va_end(counted);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length > 0) {
            // The length leaves out the terminating null, which lands on the string's own
            // terminator.
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        }
        std::fputs(g_respell(text).c_str(), stderr);
    }
    std::fputc('\n', stderr);
}

// FormatMessage's text for code without its line break and final period, or empty.
std::string MessageText(DWORD code) {
    char text[512];
    // No insert arguments are supplied, so placeholders such as %1 must stay in the text;
    // SystemText fills the first in. A code without a text gives n = 0 and an empty string.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof(text), nullptr);
    std::string out(text, n);
    while (!out.empty() &&
           (out.back() == '\r' || out.back() == '\n' || out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

} // namespace

// There is one slot, not a stack: a second object would replace the first one's function, and the
// end of either clears it.
MessageRespelling::MessageRespelling(std::function<std::string(const std::string&)> respell) {
    g_respell = std::move(respell);
}

MessageRespelling::~MessageRespelling() {
    g_respell = nullptr;
}

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportLine(format, args);
    va_end(args);
}

int UsageError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportLine(format, args);
    va_end(args);
    return kUsageError;
}

std::string SystemText(DWORD code, const char* subject) {
    std::string text = MessageText(code);
    // Texts such as "%1 is not a valid Win32 application" name the file in their first insert.
    const size_t insert = text.find("%1");
    if (insert != std::string::npos) {
        text.replace(insert, 2, subject != nullptr ? subject : "the file");
    }
    return "error " + std::to_string(code) + (text.empty() ? "" : ", " + text);
}

std::string HresultText(HRESULT result) {
    char number[16];
    std::snprintf(number, sizeof(number), "0x%08lX", static_cast<unsigned long>(result));
    const std::string text = MessageText(static_cast<DWORD>(result));
    return number + (text.empty() ? "" : ", " + text);
}

} // namespace cordctl
