// Standard handles detached from the test's output while a browser server may start.
#include "browser_session.h"

namespace paneltest {
namespace {

const DWORD kStdHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

} // namespace

DetachedStdHandles::DetachedStdHandles()
    : nul_(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr)) {
    for (int i = 0; i < 3; ++i) {
        saved_[i] = GetStdHandle(kStdHandles[i]);
        if (nul_ != INVALID_HANDLE_VALUE) {
            SetStdHandle(kStdHandles[i], nul_);
        }
    }
}

DetachedStdHandles::~DetachedStdHandles() {
    for (int i = 0; i < 3; ++i) {
        SetStdHandle(kStdHandles[i], saved_[i]);
    }
    if (nul_ != INVALID_HANDLE_VALUE) {
        CloseHandle(nul_);
    }
}

} // namespace paneltest
