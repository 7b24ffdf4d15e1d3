// cordctl: queries and changes the plug-in's browser settings through cordreg.dll.
#include "cli/cordctl.h"
#include "cli/version.h"

using namespace cordctl;

// Turns the command line into one verb's run and its result into the exit code. Top-level help and
// version are answered before the verb is looked up; after that the options are parsed, and the
// verb runs only if parsing succeeded and no help was asked for.
int main(int argc, char** argv) {
    if (argc < 2) {
        Report("no command given; run 'cordctl --help' for the commands");
        return kExitUsage;
    }
    if (IsHelp(argv[1])) {
        PrintUsage(stdout, Commands());
        return kExitSuccess;
    }
    Library library;
    if (IsVersion(argv[1])) {
        return PrintVersion(library);
    }
    const Command* command = FindCommand(Commands(), argv[1]);
    if (command == nullptr) {
        std::string names;
        for (const Command* each : Commands()) {
            // Spotting the last entry by pointer gives "a, b or c".
            names += (names.empty() ? "" : each == Commands().back() ? " or " : ", ");
            names += each->name;
        }
        Report("unknown command \"%s\"; expected %s", argv[1], names.c_str());
        return kExitUsage;
    }
    Invocation invocation;
    invocation.verb = command->name;
    invocation.commands = &Commands();
    const bool parsed = ParseInvocation(*command, argc - 2, argv + 2, invocation);
    if (parsed && invocation.help) {
        PrintCommandHelp(*command);
        return kExitSuccess;
    }
    // Both a failed parse and a verb's own complaint arrive here as -1, which is turned into exit
    // code 2.
    const int code = parsed ? command->run(library, invocation) : kUsageError;
    if (code == kUsageError) {
        std::fprintf(stderr, "Usage: cordctl %s\n", command->usage);
        return kExitUsage;
    }
    return code;
}
