// Properties and log lines of an installer session.
#include "session.h"

#include <vector>

#include "cli/text.h"

namespace cordmsi {
namespace {

// MsiGetPropertyW and MsiFormatRecordW answer ERROR_MORE_DATA with the length needed.
template <typename Read> std::wstring ReadGrowing(Read read) {
    // 256 characters hold the usual value in one call; a longer one costs a second pass through
    // the loop.
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // size goes in as the buffer's capacity, terminator included, and comes back as the text's
        // length without it, so it is set afresh on each pass.
        DWORD size = static_cast<DWORD>(buffer.size());
        const UINT result = read(buffer.data(), &size);
        if (result == ERROR_SUCCESS) {
            return std::wstring(buffer.data(), size);
        }
        // Any other failure ends as an empty string, which callers cannot tell from an empty
        // value.
        if (result != ERROR_MORE_DATA) {
            return std::wstring();
        }
        // The reported length leaves out the terminator, hence the one more: a value of 300
        // characters fails at 256, and the retry with 301 fits.
        buffer.resize(size + 1);
    }
}

} // namespace

std::wstring Session::Property(const wchar_t* name) const {
    return ReadGrowing(
        [&](wchar_t* buffer, DWORD* size) { return MsiGetPropertyW(handle_, name, buffer, size); });
}

std::wstring Session::Formatted(const wchar_t* name) const {
    // A record without numbered fields still has field 0, the template MsiFormatRecordW resolves
    // against this session's properties.
    const UniqueMsiHandle record(MsiCreateRecord(0));
    const std::wstring raw = Property(name);
    if (!record || MsiRecordSetStringW(record.Get(), 0, raw.c_str()) != ERROR_SUCCESS) {
        return std::wstring();
    }
    return ReadGrowing([&](wchar_t* buffer, DWORD* size) {
        return MsiFormatRecordW(handle_, record.Get(), buffer, size);
    });
}

bool Session::SetProperty(const wchar_t* name, const std::wstring& value) const {
    return MsiSetPropertyW(handle_, name, value.c_str()) == ERROR_SUCCESS;
}

void Session::Log(const std::string& text) const {
    Log(cordctl::Widen(text));
}

void Session::Log(const std::wstring& text) const {
    std::wstring line = L"cordmsi: " + cordctl::Widen(action_) + L": " + text;
    // Square brackets would be read as property references when the line is formatted.
    for (wchar_t& c : line) {
        c = c == L'[' ? L'(' : c == L']' ? L')' : c;
    }
    // The template in field 0 is only "[1]", so the line travels as data in field 1. A failure
    // here loses the line and nothing else.
    const UniqueMsiHandle record(MsiCreateRecord(1));
    if (record && MsiRecordSetStringW(record.Get(), 0, L"[1]") == ERROR_SUCCESS &&
        MsiRecordSetStringW(record.Get(), 1, line.c_str()) == ERROR_SUCCESS) {
        MsiProcessMessage(handle_, INSTALLMESSAGE_INFO, record.Get());
    }
}

} // namespace cordmsi
