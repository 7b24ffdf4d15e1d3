// The one parser of cordctl's options: every verb's arguments go through it.
#include "cordctl.h"

#include <cstdio>
#include <cstring>

namespace cordctl {
namespace {

// Sorts a verb's arguments into help, option bits and positionals. ParseInvocation tests each
// argument against the help names, then against the option table, and checks a match against the
// bits the command accepts.
struct OptionName {
    const char* name;
    Option option;
};

const OptionName kOptions[] = {
    {"--json", kOptionJson},
};

const char* const kHelpNames[] = {"--help", "-h", "/?"};

} // namespace

bool IsHelp(const char* arg) {
    for (const char* name : kHelpNames) {
        if (std::strcmp(arg, name) == 0) {
            return true;
        }
    }
    return false;
}

bool ParseInvocation(const Command& command, int argc, char** argv, Invocation& invocation) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (IsHelp(arg)) {
            invocation.help = true;
            continue;
        }
        const OptionName* found = nullptr;
        for (const OptionName& option : kOptions) {
            if (std::strcmp(arg, option.name) == 0) {
                found = &option;
            }
        }
        // An unknown word, even one starting with a dash, stays as a positional, so the verb's run
        // has to judge it.
        if (found == nullptr) {
            invocation.args.push_back(arg);
            continue;
        }
        if ((command.options & found->option) == 0) {
            // What was parsed up to here stays in invocation, so callers must not use it after
            // false.
            return false;
        }
        invocation.options |= found->option;
    }
    return true;
}

} // namespace cordctl
