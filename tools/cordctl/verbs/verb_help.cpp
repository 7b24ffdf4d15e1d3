// cordctl help [COMMAND], and the help texts that --help prints, wrapped at 80 columns.
#include "cli/cordctl.h"

#include <cstring>

namespace cordctl {
namespace {

// Prints the command list and the help of a single command, and answers the help verb with one or
// the other, depending on whether an argument was given. The list shows just the first line of
// each command's help text, wrapped into the right-hand column by PrintWrapped. A command's own
// page prints the whole text with the line breaks it was written with, followed by its options.
// PrintUsage leaves the stream to its caller; PrintCommandHelp writes to stdout.
constexpr size_t kColumns = 80;
constexpr int kUsageColumn = 30;

// Prints text from column indent on, breaking between words before kColumns; every line but
// the first starts with indent blanks.
void PrintWrapped(FILE* out, const char* text, size_t length, size_t indent) {
    size_t column = indent;
    const char* end = text + length;
    while (text < end) {
        const char* space = static_cast<const char*>(std::memchr(text, ' ', end - text));
        const size_t word = static_cast<size_t>((space != nullptr ? space : end) - text);
        // A word stays on the line while it ends by column 79: from column 70, a blank and 8
        // letters just fit, 9 letters move down. The first word of a line is never moved, so one
        // too long for the column overflows instead of looping.
        if (column > indent && column + 1 + word > kColumns - 1) {
            std::fprintf(out, "\n%*s", static_cast<int>(indent), "");
            column = indent;
        } else if (column > indent) {
            std::fputc(' ', out);
            ++column;
        }
        std::fwrite(text, 1, word, out);
        column += word;
        text += word + (space != nullptr ? 1 : 0);
    }
    std::fputc('\n', out);
}

} // namespace

void PrintUsage(FILE* out, const std::vector<const Command*>& commands) {
    std::fprintf(out, "Usage: cordctl COMMAND [ARGS] [--json]\n"
                      "       cordctl --help | --version\n\n"
                      "Queries and changes which browsers run applets through the Cordane Java\n"
                      "plug-in 1.4.1, through cordreg.dll beside cordctl.exe.\n\n"
                      "Commands:\n");
    for (const Command* command : commands) {
        // Two blanks, the usage padded to 28 and one blank make 31 columns, which is the indent
        // handed to PrintWrapped below. Change these together.
        std::fprintf(out, "  %-*s ", kUsageColumn - 2, command->usage);
        // strcspn gives the full length for a help text without a line break.
        PrintWrapped(out, command->help, std::strcspn(command->help, "\n"), kUsageColumn + 1);
    }
    std::fprintf(out, "\nCommands, names and options are taken in any letter case; /json, /? and\n"
                      "-? work as well. Run 'cordctl COMMAND --help' for a command's help.\n"
                      "Exit codes: 0 success (for is: yes), 1 the operation answered failure\n"
                      "(for is: no), 2 usage error, 3 cordreg.dll or one of its exports could\n"
                      "not be loaded. Every message goes to stderr.\n");
}

void PrintCommandHelp(const Command& command) {
    std::printf("Usage: cordctl %s\n\n%s\n", command.usage, command.help);
    PrintOptionsHelp(stdout, command.options);
}

namespace {

int RunHelp(Library& /*library*/, const Invocation& invocation) {
    if (invocation.args.empty()) {
        PrintUsage(stdout, *invocation.commands);
        return kExitSuccess;
    }
    if (invocation.args.size() > 1) {
        return UsageError("unexpected argument \"%s\": help takes one command", invocation.args[1]);
    }
    const Command* command = FindCommand(*invocation.commands, invocation.args[0]);
    if (command == nullptr) {
        return UsageError("no command \"%s\"; run 'cordctl --help' for the commands",
                          invocation.args[0]);
    }
    PrintCommandHelp(*command);
    return kExitSuccess;
}

} // namespace

const Command kHelpCommand = {"help", "help [COMMAND]", "Show the help of cordctl or of a command.",
                              0, RunHelp};

} // namespace cordctl
