// session_hold.exe: keeps a Wine session's desktop up for the tests run in it.
// Wine's desktop process (explorer.exe /desktop) ends a few seconds after the last program using
// the desktop; the next program to use it (one that makes an icon, a window) starts it again, and
// the new desktop process inherits that program's standard handles: a test's pipe stays open,
// and ctest counts the test as running, until the desktop ends again. Run with its handles on
// /dev/null, this program leaves a copy of itself on the desktop for as long as the session
// lasts, and returns once the copy is there (0), or 1 when it could not leave one.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

const wchar_t kHeldEvent[] = L"Local\\cordreg-session-held";

int Hold() {
    // Using the desktop makes this process one of its users.
    GetDesktopWindow();
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHeldEvent);
    if (held == nullptr) {
        return 1;
    }
    SetEvent(held);
    CloseHandle(held);
    // Until the session is ended (wineserver -k).
    Sleep(INFINITE);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        return Hold();
    }
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kHeldEvent);
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (held == nullptr || length == 0 || length >= MAX_PATH) {
        return 1;
    }
    std::string command = std::string("\"") + self + "\" hold";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    // The copy signals once it is on the desktop, or ends without doing so.
    const HANDLE waits[] = {held, process.hProcess};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, 60 * 1000);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return woken == WAIT_OBJECT_0 ? 0 : 1;
}
