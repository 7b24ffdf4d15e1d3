// Owns one file-search handle; the empty holder holds INVALID_HANDLE_VALUE.
#pragma once

#include <windows.h>

namespace cordreg {

class FindHolder {
public:
    FindHolder() = default;
    // Takes the result of FindFirstFileA, which may be INVALID_HANDLE_VALUE.
    explicit FindHolder(HANDLE search) : search_(search) {}
    ~FindHolder() { Close(); }
    FindHolder(const FindHolder&) = delete;
    FindHolder& operator=(const FindHolder&) = delete;

    // Ends the search now; FindClose's result is of no use to any caller.
    void Close() {
        if (search_ != INVALID_HANDLE_VALUE) {
            FindClose(search_);
            search_ = INVALID_HANDLE_VALUE;
        }
    }
    HANDLE Get() const { return search_; }
    explicit operator bool() const { return search_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE search_ = INVALID_HANDLE_VALUE;
};

} // namespace cordreg
