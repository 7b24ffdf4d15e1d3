// Runs a command while a key carries a DACL that refuses it, for the cordctl test. Wine keeps a
// key's DACL only while its wineserver runs, so this process sets it and outlives the command.
// Usage: with_key_dacl.exe denied|readonly HKLM|HKCR|HKCU PATH COMMAND [ARGS...]
// The exit code is the command's; 100 when the command cannot be started.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "support/key_access.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: with_key_dacl denied|readonly HKLM|HKCR|HKCU PATH COMMAND...\n");
        return 100;
    }
    const HKEY root = std::strcmp(argv[2], "HKCR") == 0   ? HKEY_CLASSES_ROOT
                      : std::strcmp(argv[2], "HKCU") == 0 ? HKEY_CURRENT_USER
                                                          : HKEY_LOCAL_MACHINE;
    std::unique_ptr<testsupport::ScopedKeyDacl> dacl;
    if (std::strcmp(argv[1], "denied") == 0) {
        dacl = std::make_unique<testsupport::DeniedKey>(root, argv[3]);
    } else {
        dacl = std::make_unique<testsupport::ReadOnlyKey>(root, argv[3]);
    }
    std::string command;
    for (int i = 4; i < argc; ++i) {
        command += std::string(i > 4 ? " " : "") + "\"" + argv[i] + "\"";
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start %s: %lu\n", command.c_str(), GetLastError());
        return 100;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 100;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
