// The one parser of cordctl's options: every verb's arguments go through it. Options are taken as
// Windows tools take them: any letter case, "--json" or "/json"; help as --help, -h, -? or /?.
#include "cli/cordctl.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace cordctl {
namespace {

// Recognises verbs, help words and options, and sorts a verb's arguments into option bits, option
// values and positional words. The table kOptions drives the parsing, the help listing and the
// message about an option a verb does not take, so the three agree. Names are compared through
// SameWord, which ignores ASCII case.
struct OptionName {
    const char* name; // without its prefix
    Option option;
    const char* Invocation::*value; // where the option's value goes, for one that takes a value
    const char* usage;
    const char* help;
};

const OptionName kOptions[] = {
    {"json", kOptionJson, nullptr, "--json", "print JSON for scripts"},
    {"verbose", kOptionVerbose, nullptr, "--verbose",
     "print each change made, as cordctl plan prints them"},
    {"backup", kOptionBackup, &Invocation::backupFile, "--backup FILE.reg",
     "save what the change replaces first: reg import FILE.reg\n"
     "                      restores the registry, FILE-files\\RESTORE.txt the files"},
    {"discard", kOptionDiscard, nullptr, "--discard",
     "set the kept journal aside for inspection instead of undoing it"},
};

const char* const kHelpNames[] = {"--help", "-h", "-?", "/?", "/h"};

// The option's name after "--" or "/", or null when arg is not written as an option.
const char* OptionWord(const char* arg) {
    // "--json" gives "json". A bare "--" fails this test and falls to the next one, which returns
    // "-", a name no option has.
    if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
        return arg + 2;
    }
    // A single dash works as well as a slash, while a lone "-" or "/" stays a positional argument.
    // A positional argument that starts with a slash is therefore read as an option.
    if ((arg[0] == '/' || arg[0] == '-') && arg[1] != '\0') {
        return arg + 1;
    }
    return nullptr;
}

// "--json or /json" for every option the command accepts, for the message about one it does not.
std::string AcceptedOptions(const Command& command) {
    std::string accepted;
    for (const OptionName& option : kOptions) {
        if ((command.options & option.option) != 0) {
            accepted += (accepted.empty() ? "" : ", ") + std::string("--") + option.name;
        }
    }
    return accepted.empty() ? "it takes no options but --help" : "expected " + accepted;
}

} // namespace

const Command* FindCommand(const std::vector<const Command*>& commands, const char* name) {
    for (const Command* command : commands) {
        if (SameWord(name, command->name)) {
            return command;
        }
    }
    return nullptr;
}

bool SameWord(const char* typed, const char* word) {
    for (;; ++typed, ++word) {
        // Adding 32 turns an ASCII capital into its small letter; other bytes must match exactly,
        // whatever the locale.
        const char a = (*typed >= 'A' && *typed <= 'Z') ? static_cast<char>(*typed + 32) : *typed;
        const char b = (*word >= 'A' && *word <= 'Z') ? static_cast<char>(*word + 32) : *word;
        if (a != b) {
            return false;
        }
        // Equal characters that are null mean both words end together; a mere prefix such as "js"
        // for "json" has already failed above.
        if (a == '\0') {
            return true;
        }
    }
}

void PrintOptionsHelp(FILE* out, unsigned options) {
    const char* heading = "\nOptions:\n";
    for (const OptionName& option : kOptions) {
        if ((options & option.option) != 0) {
            // Two spaces, 19 columns and one space put the help text at column 22, the indent that
            // continuation lines in the table must repeat. The heading goes out with the first
            // option only, so a verb without options prints none.
            std::fprintf(out, "%s  %-19s %s\n", heading, option.usage, option.help);
            heading = "";
        }
    }
}

bool IsHelp(const char* arg) {
    for (const char* name : kHelpNames) {
        if (SameWord(arg, name)) {
            return true;
        }
    }
    return false;
}

bool IsVersion(const char* arg) {
    return SameWord(arg, "--version") || SameWord(arg, "/version");
}

bool ParseInvocation(const Command& command, int argc, char** argv, Invocation& invocation) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // Help is tested before options, since "-h" and "/?" also look like options and would be
        // refused as unknown.
        if (IsHelp(arg)) {
            invocation.help = true;
            continue;
        }
        const char* word = OptionWord(arg);
        if (word == nullptr) {
            invocation.args.push_back(arg);
            continue;
        }
        const OptionName* found = nullptr;
        const char* value = nullptr; // "--backup FILE" or "--backup=FILE"
        for (const OptionName& option : kOptions) {
            // Only options that take a value are split at "=": "--backup=a.reg" gives "backup" and
            // "a.reg", but "--json=1" keeps its whole name and matches nothing.
            const char* equals = option.value != nullptr ? std::strchr(word, '=') : nullptr;
            const std::string name = equals != nullptr ? std::string(word, equals) : word;
            if (SameWord(name.c_str(), option.name)) {
                found = &option;
                value = equals != nullptr ? equals + 1 : nullptr;
            }
        }
        // The null test comes first and guards the read of found->option. An option missing from
        // the table is "unknown"; one that this verb does not accept is "unexpected".
        if (found == nullptr || (command.options & found->option) == 0) {
            UsageError("%s option \"%s\" for %s; %s", found == nullptr ? "unknown" : "unexpected",
                       arg, command.name, AcceptedOptions(command).c_str());
            return false;
        }
        if (found->value != nullptr) {
            // Takes the next argument whatever it looks like, so in "--backup --help" the word
            // "--help" becomes the file name. "--backup=" has an empty value rather than a null
            // one, so it takes nothing and is refused below.
            if (value == nullptr && i + 1 < argc) {
                value = argv[++i];
            }
            if (value == nullptr || *value == '\0') {
                UsageError("option \"%s\" needs a value", arg);
                return false;
            }
            // Stores a pointer into argv, not a copy; when the option is repeated, the last value
            // wins.
            invocation.*found->value = value;
        }
        invocation.options |= found->option;
    }
    return true;
}

int ExpectNoArguments(const Command& command, const Invocation& invocation) {
    if (invocation.args.empty()) {
        return kExitSuccess;
    }
    return UsageError("unexpected argument \"%s\": %s takes none", invocation.args[0],
                      command.name);
}

} // namespace cordctl
