// cordctl's command table, the parsed command line and the pieces every verb shares.
#pragma once

#include <windows.h>

#include <cstdio>
#include <vector>

namespace cordctl {

enum ExitCode { kExitSuccess = 0, kExitRefused = 1, kExitUsage = 2, kExitNoLibrary = 3 };

// What a verb's run answers when its arguments are wrong; main prints the verb's usage.
constexpr int kUsageError = -1;

// cordreg.dll from cordctl's own folder, loaded on first use and held for the whole run.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();
    // The export, or null after telling on stderr why it is not available.
    FARPROC Find(const char* name);

private:
    bool Load();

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
int FromAnswer(const char* exportName, int answer);

// The options a verb may accept, one bit each; the option table in options.cpp names them.
enum Option : unsigned {
    kOptionJson = 1u << 0,
};

// A verb's command line after the options are taken out.
struct Invocation {
    std::vector<const char*> args; // the positional arguments, in order
    unsigned options = 0;          // the Option bits given
    bool help = false;             // --help, -h or /? anywhere after the verb

    bool Has(Option option) const { return (options & option) != 0; }
};

struct Command {
    const char* name;
    const char* usage;
    const char* help; // the first line is the summary in the top-level help
    unsigned options; // the Option bits this verb accepts
    int (*run)(Library& library, const Invocation& invocation); // kUsageError: a usage error
};

// Every verb, in the order the top-level help lists them (commands.cpp).
const std::vector<const Command*>& Commands();
const Command* FindCommand(const char* name);

// Takes the options out of a verb's arguments; false for an option the verb does not accept.
bool ParseInvocation(const Command& command, int argc, char** argv, Invocation& invocation);
bool IsHelp(const char* arg);

void PrintUsage(FILE* out);
void PrintCommandHelp(const Command& command);

// The verbs, one file each.
extern const Command kStatusCommand;
extern const Command kEnableCommand;
extern const Command kDisableCommand;
extern const Command kTrayCommand;
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kHelpCommand;

} // namespace cordctl
