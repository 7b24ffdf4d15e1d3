// Results: the early returns for HRESULTs and for LONG results, the last error as an HRESULT, the
// boundary guard.
#pragma once

#include <windows.h>

namespace cordreg {

#define CORDREG_RETURN_IF_FAILED(expression)                                                       \
    do {                                                                                           \
        const HRESULT cordregResult_ = (expression);                                               \
        if (FAILED(cordregResult_)) {                                                              \
            return cordregResult_;                                                                 \
        }                                                                                          \
    } while (0)

// The same for the registry's LONG results: returns any result other than ERROR_SUCCESS.
#define CORDREG_RETURN_IF_WIN32_ERROR(expression)                                                  \
    do {                                                                                           \
        const LONG cordregError_ = (expression);                                                   \
        if (cordregError_ != ERROR_SUCCESS) {                                                      \
            return cordregError_;                                                                  \
        }                                                                                          \
    } while (0)

// The failure of the Win32 call that just failed. Some calls fail without setting an error (or
// after a callee reset it to 0): that still counts as a failure, never S_OK.
HRESULT LastErrorResult() noexcept;

// Runs the body of an export, a native or a COM entry point: no exception crosses that edge, and
// one that escapes the body becomes the entry's failure value.
template <typename Result, typename Body>
Result GuardBoundary(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

} // namespace cordreg
