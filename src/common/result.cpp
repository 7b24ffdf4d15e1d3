// The last error as an HRESULT.
#include "common/result.h"

namespace cordreg {

HRESULT LastErrorResult() noexcept {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

} // namespace cordreg
