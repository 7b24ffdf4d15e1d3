// browser_session.exe: keeps the browser tests' Wine session open, and closes it.
//   hold  - stays until "end" (at most 15 minutes), so that Wine's system processes run on for
//           the whole session with this process's standard handles (NUL), not a test's;
//           writes C:\cordreg-browser-session.ready once it runs.
//   end   - ends every iexplore.exe of the session by process id and releases "hold"; with no
//           program left, Wine's system processes and server then end by themselves.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

namespace {

const wchar_t kEndEvent[] = L"Local\\cordreg-browser-session-end";
const wchar_t kReadyFile[] = L"C:\\cordreg-browser-session.ready";

int Hold() {
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, kEndEvent);
    if (end == nullptr) {
        return 1;
    }
    HANDLE ready = CreateFileW(kReadyFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        CloseHandle(ready);
    }
    WaitForSingleObject(end, 15 * 60 * 1000);
    DeleteFileW(kReadyFile);
    CloseHandle(end);
    return 0;
}

int End() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (lstrcmpiW(entry.szExeFile, L"iexplore.exe") != 0) {
                continue;
            }
            HANDLE process =
                OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
            if (process != nullptr) {
                TerminateProcess(process, 0);
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
        }
        CloseHandle(snapshot);
    }
    HANDLE end = OpenEventW(EVENT_MODIFY_STATE, FALSE, kEndEvent);
    if (end != nullptr) {
        SetEvent(end);
        CloseHandle(end);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        return Hold();
    }
    if (argc == 2 && std::strcmp(argv[1], "end") == 0) {
        return End();
    }
    std::fprintf(stderr, "usage: browser_session hold|end\n");
    return 2;
}
