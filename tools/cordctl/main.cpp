// cordctl: queries and changes the plug-in's browser settings through cordreg.dll.
#include "cordctl.h"

#include <cstdio>

using namespace cordctl;

// Turns the command line into one verb's run and its result into the exit code. Top-level help is
// answered first, then the verb is looked up, its arguments are parsed, and the run gets a Library
// that loads nothing until asked.
int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (IsHelp(argv[1])) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    const Command* command = FindCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, "cordctl: unknown command '%s'\n\n", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    Invocation invocation;
    const bool parsed = ParseInvocation(*command, argc - 2, argv + 2, invocation);
    // An option the verb does not accept wins over --help and ends in the usage error.
    if (parsed && invocation.help) {
        PrintCommandHelp(*command);
        return kExitSuccess;
    }
    Library library;
    const int code = parsed ? command->run(library, invocation) : kUsageError;
    if (code == kUsageError) {
        std::fprintf(stderr, "Usage: cordctl %s\n", command->usage);
        return kExitUsage;
    }
    return code;
}
