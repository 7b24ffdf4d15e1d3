// cordctl: queries and changes the plug-in's browser settings through cordreg.dll.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "settings/settings.h"

namespace {

enum ExitCode { kExitSuccess = 0, kExitRefused = 1, kExitUsage = 2, kExitNoLibrary = 3 };

// cordreg.dll from cordctl's own folder, loaded on first use and held for the whole run.
class Library {
public:
    ~Library() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // The export name, or null after telling on stderr why it is not available.
    FARPROC Find(const char* name) {
        if (module_ == nullptr && !Load()) {
            return nullptr;
        }
        FARPROC proc = GetProcAddress(module_, name);
        if (proc == nullptr) {
            std::fprintf(stderr, "cordctl: %s has no export %s\n", path_, name);
        }
        return proc;
    }

private:
    bool Load() {
        const DWORD n = GetModuleFileNameA(nullptr, path_, sizeof(path_));
        if (n == 0 || n >= sizeof(path_)) {
            std::fprintf(stderr, "cordctl: cannot tell the folder of cordctl.exe\n");
            return false;
        }
        char* slash = std::strrchr(path_, '\\');
        const size_t folder = slash != nullptr ? static_cast<size_t>(slash - path_ + 1) : 0;
        if (folder + sizeof("cordreg.dll") > sizeof(path_)) {
            std::fprintf(stderr, "cordctl: the path of cordreg.dll is too long\n");
            return false;
        }
        lstrcpynA(path_ + folder, "cordreg.dll", static_cast<int>(sizeof(path_) - folder));
        module_ = LoadLibraryA(path_);
        if (module_ == nullptr) {
            std::fprintf(stderr, "cordctl: cannot load %s (error %lu)\n", path_, GetLastError());
            return false;
        }
        return true;
    }

    HMODULE module_ = nullptr;
    char path_[MAX_PATH] = {};
};

using IntOfInt = int(__cdecl*)(int);

// 0 when the export answered 1, 1 when it answered 0.
int FromAnswer(int answer) {
    return answer == 1 ? kExitSuccess : kExitRefused;
}

int RunTray(Library& library, int argc, char** argv) {
    if (argc != 1 || (std::strcmp(argv[0], "show") != 0 && std::strcmp(argv[0], "hide") != 0)) {
        return -1;
    }
    auto showSysTray =
        reinterpret_cast<IntOfInt>(reinterpret_cast<void*>(library.Find("ShowSysTray")));
    if (showSysTray == nullptr) {
        return kExitNoLibrary;
    }
    const int answer = showSysTray(std::strcmp(argv[0], "show") == 0 ? 1 : 0);
    if (answer != 1) {
        std::fprintf(stderr,
                     "cordctl: ShowSysTray failed: the plug-in settings key "
                     "HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1 cannot be opened for writing\n");
    }
    return FromAnswer(answer);
}

int RunStatus(Library& /*library*/, int argc, char** /*argv*/) {
    if (argc != 0) {
        return -1;
    }
    std::printf("System tray icon: %s\n", cordreg::IsSysTrayEnabled() ? "shown" : "hidden");
    return kExitSuccess;
}

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    int (*run)(Library&, int argc, char** argv); // -1: a usage error
};

const Command kCommands[] = {
    {"status", "status", "Show which browsers run applets through the plug-in, and the tray icon.",
     RunStatus},
    {"tray", "tray show|hide", "Show or hide the plug-in's system-tray icon.", RunTray},
};

bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
           std::strcmp(arg, "/?") == 0;
}

void PrintUsage(FILE* out) {
    std::fprintf(out, "Usage: cordctl COMMAND [ARGS]\n\n"
                      "Queries and changes the Cordane Java plug-in 1.4.1's browser settings.\n\n"
                      "Commands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-20s %s\n", command.usage, command.help);
    }
    std::fprintf(out, "\nRun 'cordctl COMMAND --help' for a command's help.\n"
                      "Exit codes: 0 success, 1 the operation answered failure, 2 usage error,\n"
                      "3 cordreg.dll or one of its exports could not be loaded.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (IsHelp(argv[1])) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0) {
            continue;
        }
        if (argc >= 3 && IsHelp(argv[2])) {
            std::printf("Usage: cordctl %s\n\n%s\n", command.usage, command.help);
            return kExitSuccess;
        }
        Library library;
        const int code = command.run(library, argc - 2, argv + 2);
        if (code < 0) {
            std::fprintf(stderr, "Usage: cordctl %s\n", command.usage);
            return kExitUsage;
        }
        return code;
    }
    std::fprintf(stderr, "cordctl: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return kExitUsage;
}
