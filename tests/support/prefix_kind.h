// Which kind of Windows a test runs on: the tests named wow64/... run in a 64-bit prefix, where
// this 32-bit program is a WoW64 process whose registry and system folder are redirected.
#pragma once

#include <windows.h>

namespace testsupport {

inline bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

} // namespace testsupport
