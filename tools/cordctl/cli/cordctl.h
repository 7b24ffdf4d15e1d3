// cordctl's command table, the parsed command line and the pieces every verb shares.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/owner.h"

namespace cordctl {

enum ExitCode { kExitSuccess = 0, kExitRefused = 1, kExitUsage = 2, kExitNoLibrary = 3 };

// The "schemaVersion" of every JSON document cordctl prints: raised when a field changes meaning
// or goes away, not when one is added.
constexpr int kJsonSchemaVersion = 1;

// What a verb's run answers when its arguments are wrong, after saying why with UsageError;
// main then prints the verb's usage line.
constexpr int kUsageError = -1;

// cordreg.dll from cordctl's own folder, loaded on first use and held for the whole run.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // The export, or null after telling on stderr why it is not available.
    FARPROC Find(const char* name);
    // The full path of cordreg.dll beside cordctl.exe, or null after telling why there is none.
    const char* Path();

private:
    bool Load();

    cordreg::UniqueModule module_;
    char path_[MAX_PATH] = {};
};

using IntOfInt = int(__cdecl*)(int);
using IntOfVoid = int(__cdecl*)();
using ComEntry = HRESULT(__stdcall*)();

template <typename F> F FindExport(Library& library, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(library.Find(name)));
}

// Messages, all on stderr, each one line that starts with "cordctl: " (messages.cpp).
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While one lives, every message passes through respell before it is shown: a plan's messages
// name the real folders, not the scratch copies the library worked on.
class MessageRespelling {
public:
    explicit MessageRespelling(std::function<std::string(const std::string&)> respell);
    ~MessageRespelling();
    MessageRespelling(const MessageRespelling&) = delete;
    MessageRespelling& operator=(const MessageRespelling&) = delete;
};
// Reports a usage error and answers kUsageError.
int UsageError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "error 5, Access is denied": the number and the system's text for it (FormatMessage); subject
// names the file for texts that have a place for one.
std::string SystemText(DWORD code, const char* subject = nullptr);
// "0x80029C4A, Error loading type library/DLL": an HRESULT with its text, where there is one.
std::string HresultText(HRESULT result);

// The options a verb may accept, one bit each; the option table in options.cpp names them.
enum Option : unsigned {
    kOptionJson = 1u << 0,
    kOptionVerbose = 1u << 1, // print the changes made
    kOptionBackup = 1u << 2,  // --backup FILE.reg: a backup before the change
    kOptionDiscard = 1u << 3, // recover --discard: set the kept journal aside
};

struct Command;

// A verb's command line after the options are taken out.
struct Invocation {
    std::vector<const char*> args;    // the positional arguments, in order
    unsigned options = 0;             // the Option bits given
    bool help = false;                // --help, -h, -? or /? anywhere after the verb
    const char* backupFile = nullptr; // the value of --backup
    const char* verb = nullptr;       // the verb's name
    bool planning = false;            // run by cordctl plan, against a scratch copy
    bool planJson = false;            // cordctl plan --json
    // The command table, handed down by main for the verbs that name other verbs (help, plan).
    const std::vector<const Command*>* commands = nullptr;

    bool Has(Option option) const { return (options & option) != 0; }
};

struct Command {
    const char* name;
    const char* usage;
    const char* help; // the first line is the summary in the top-level help
    unsigned options; // the Option bits this verb accepts
    int (*run)(Library& library, const Invocation& invocation); // kUsageError: a usage error
};

// Every verb, in the order the top-level help lists them (commands.cpp, in cordctl.exe itself:
// main hands it down to the verbs).
const std::vector<const Command*>& Commands();
// The verb of that name in commands, letter case aside; null when there is none.
const Command* FindCommand(const std::vector<const Command*>& commands, const char* name);

// Takes the options out of a verb's arguments; false, after saying which, for an option the verb
// does not accept.
bool ParseInvocation(const Command& command, int argc, char** argv, Invocation& invocation);
bool IsHelp(const char* arg);
// The options among the given bits, one line each, under a heading.
void PrintOptionsHelp(FILE* out, unsigned options);
bool IsVersion(const char* arg);
// Command words are matched as Windows users type them: ASCII letters without regard to case.
bool SameWord(const char* typed, const char* word);

// The one positional argument of a verb that takes one word from a table of rows with a name
// ("ie", "show"). Null, after a usage error that says what is expected, for a missing, an extra
// or an unknown argument. what names the argument in messages ("browser").
template <typename Row, size_t N>
const Row* ChooseArgument(const Command& command, const Invocation& invocation, const char* what,
                          const Row (&rows)[N]) {
    std::string expected;
    for (size_t i = 0; i < N; ++i) {
        expected += i == 0 ? "" : (i + 1 == N ? " or " : ", ");
        expected += rows[i].name;
    }
    if (invocation.args.empty()) {
        UsageError("%s needs a %s; expected %s", command.name, what, expected.c_str());
        return nullptr;
    }
    if (invocation.args.size() > 1) {
        UsageError("unexpected argument \"%s\" after %s %s", invocation.args[1], command.name,
                   invocation.args[0]);
        return nullptr;
    }
    for (const Row& row : rows) {
        if (SameWord(invocation.args[0], row.name)) {
            return &row;
        }
    }
    UsageError("unknown %s \"%s\"; expected %s", what, invocation.args[0], expected.c_str());
    return nullptr;
}

// For verbs without positional arguments: kExitSuccess, or a usage error naming the first one.
int ExpectNoArguments(const Command& command, const Invocation& invocation);

// The top-level help, listing commands, and one command's help.
void PrintUsage(FILE* out, const std::vector<const Command*>& commands);
void PrintCommandHelp(const Command& command);
// A JSON boolean.
inline const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

// The verbs, one file each.
extern const Command kStatusCommand;
extern const Command kEnableCommand;
extern const Command kDisableCommand;
extern const Command kIsCommand;
extern const Command kTrayCommand;
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kPlanCommand;
extern const Command kRecoverCommand;
extern const Command kHelpCommand;

} // namespace cordctl
