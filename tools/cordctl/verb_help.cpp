// cordctl help [COMMAND], and the help texts that --help prints.
#include "cordctl.h"

#include <cstdio>
#include <cstring>

namespace cordctl {

// Prints the command list or one command's help, both taken from the usage and help texts in the
// command table. The list shows just the first line of each help text, measured with strcspn, so
// that line has to work as a summary on its own. RunHelp chooses between the two by its argument
// count.
void PrintUsage(FILE* out) {
    std::fprintf(out, "Usage: cordctl COMMAND [ARGS]\n\n"
                      "Queries and changes the Cordane Java plug-in 1.4.1's browser settings.\n\n"
                      "Commands:\n");
    for (const Command* command : Commands()) {
        std::fprintf(out, "  %-28s %.*s\n", command->usage,
                     static_cast<int>(std::strcspn(command->help, "\n")), command->help);
    }
    std::fprintf(out, "\nRun 'cordctl COMMAND --help' for a command's help.\n"
                      "Exit codes: 0 success, 1 the operation answered failure, 2 usage error,\n"
                      "3 cordreg.dll or one of its exports could not be loaded.\n");
}

void PrintCommandHelp(const Command& command) {
    std::printf("Usage: cordctl %s\n\n%s\n", command.usage, command.help);
}

namespace {

int RunHelp(Library& /*library*/, const Invocation& invocation) {
    if (invocation.args.empty()) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    // More than one argument gives null, the same as an unknown name, so both end as a usage
    // error.
    const Command* command =
        invocation.args.size() == 1 ? FindCommand(invocation.args[0]) : nullptr;
    if (command == nullptr) {
        return kUsageError;
    }
    PrintCommandHelp(*command);
    return kExitSuccess;
}

} // namespace

const Command kHelpCommand = {"help", "help [COMMAND]", "Show the help of cordctl or of a command.",
                              0, RunHelp};

} // namespace cordctl
