// cordctl: queries and changes the plug-in's browser settings through cordreg.dll.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "status.h"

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
using IntOfVoid = int(__cdecl*)();
using ComEntry = HRESULT(__stdcall*)();

template <typename F> F FindExport(Library& library, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(library.Find(name)));
}

// 0 when the export answered 1, 1 when it answered anything else, with the reason on stderr.
int FromAnswer(const char* exportName, int answer) {
    if (answer == 1) {
        return kExitSuccess;
    }
    std::fprintf(stderr, "cordctl: %s answered failure (%d)\n", exportName, answer);
    return kExitRefused;
}

struct Browser {
    const char* name;
    const char* make;
    const char* unmake;
};

const Browser kBrowsers[] = {
    {"ie", "MakeJava2IExplorerDefault", "UnmakeJava2IExplorerDefault"},
    {"netscape6", "MakeJava2Netscape6Default", "UnmakeJava2Netscape6Default"},
    {"gecko", "MakeJava2GeckoDefault", "UnmakeJava2GeckoDefault"},
};

int SwitchBrowser(Library& library, int argc, char** argv, bool enable) {
    if (argc != 1) {
        return -1;
    }
    for (const Browser& browser : kBrowsers) {
        if (std::strcmp(argv[0], browser.name) != 0) {
            continue;
        }
        const char* name = enable ? browser.make : browser.unmake;
        auto operation = FindExport<IntOfVoid>(library, name);
        if (operation == nullptr) {
            return kExitNoLibrary;
        }
        return FromAnswer(name, operation());
    }
    return -1;
}

int RunEnable(Library& library, int argc, char** argv) {
    return SwitchBrowser(library, argc, argv, true);
}

int RunDisable(Library& library, int argc, char** argv) {
    return SwitchBrowser(library, argc, argv, false);
}

int RunTray(Library& library, int argc, char** argv) {
    if (argc != 1 || (std::strcmp(argv[0], "show") != 0 && std::strcmp(argv[0], "hide") != 0)) {
        return -1;
    }
    auto showSysTray = FindExport<IntOfInt>(library, "ShowSysTray");
    if (showSysTray == nullptr) {
        return kExitNoLibrary;
    }
    const int answer = showSysTray(std::strcmp(argv[0], "show") == 0 ? 1 : 0);
    if (answer != 1) {
        std::fprintf(stderr, "cordctl: ShowSysTray answered failure: the plug-in settings key "
                             "HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1 cannot be opened for "
                             "writing\n");
        return kExitRefused;
    }
    return kExitSuccess;
}

// Calls a COM self-registration entry point and prints its HRESULT in hexadecimal.
int RunComEntry(Library& library, int argc, const char* name) {
    if (argc != 0) {
        return -1;
    }
    auto entry = FindExport<ComEntry>(library, name);
    if (entry == nullptr) {
        return kExitNoLibrary;
    }
    const HRESULT result = entry();
    std::printf("%s: 0x%08lX\n", name, static_cast<unsigned long>(result));
    if (FAILED(result)) {
        std::fprintf(stderr, "cordctl: %s failed with 0x%08lX\n", name,
                     static_cast<unsigned long>(result));
        return kExitRefused;
    }
    return kExitSuccess;
}

int RunRegister(Library& library, int argc, char** /*argv*/) {
    return RunComEntry(library, argc, "DllRegisterServer");
}

int RunUnregister(Library& library, int argc, char** /*argv*/) {
    return RunComEntry(library, argc, "DllUnregisterServer");
}

int RunStatus(Library& /*library*/, int argc, char** argv) {
    const bool json = argc == 1 && std::strcmp(argv[0], "--json") == 0;
    if (argc != 0 && !json) {
        return -1;
    }
    const cordctl::Status status = cordctl::GatherStatus();
    if (json) {
        cordctl::PrintStatusJson(status);
    } else {
        cordctl::PrintStatusTable(status);
    }
    return kExitSuccess;
}

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    int (*run)(Library&, int argc, char** argv); // -1: a usage error
};

const Command kCommands[] = {
    {"status", "status [--json]",
     "Show which browsers run applets through the plug-in, the tray icon and the Java 2\n"
     "runtimes and development kits from 1.4 on; --json prints the same for scripts.",
     RunStatus},
    {"enable", "enable ie|netscape6|gecko",
     "Make the plug-in the applet engine of Internet Explorer, Netscape 6 or the Gecko browsers.",
     RunEnable},
    {"disable", "disable ie|netscape6|gecko",
     "Give Internet Explorer, Netscape 6 or the Gecko browsers their own applet engine back.",
     RunDisable},
    {"tray", "tray show|hide", "Show or hide the plug-in's system-tray icon.", RunTray},
    {"register", "register", "Call DllRegisterServer and print its HRESULT.", RunRegister},
    {"unregister", "unregister", "Call DllUnregisterServer and print its HRESULT.", RunUnregister},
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
        std::fprintf(out, "  %-28s %.*s\n", command.usage,
                     static_cast<int>(std::strcspn(command.help, "\n")), command.help);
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
