// cordctl plan COMMAND ARGS [--json]: the changes a command would make, made by cordreg.dll
// itself against a scratch copy of what it reads, so that the plan cannot drift from the change.
#include "cli/cordctl.h"

#include "plan/edit.h"

namespace cordctl {
namespace {

int RunPlan(Library& library, const Invocation& invocation) {
    if (invocation.args.empty()) {
        return UsageError("plan needs a command; expected enable, disable, tray, register or "
                          "unregister");
    }
    // The verbs that change something are the ones that take the change options.
    const Command* command = FindCommand(*invocation.commands, invocation.args[0]);
    if (command == nullptr || (command->options & kEditOptions) != kEditOptions) {
        return UsageError("cannot plan \"%s\": it changes nothing; expected enable, disable, "
                          "tray, register or unregister",
                          invocation.args[0]);
    }
    // The command's own options stay off: its own JSON would mix with the plan's.
    Invocation planned;
    planned.args.assign(invocation.args.begin() + 1, invocation.args.end());
    planned.planJson = invocation.Has(kOptionJson);
    planned.verb = command->name;
    planned.planning = true;
    planned.commands = invocation.commands;
    return command->run(library, planned);
}

} // namespace

const Command kPlanCommand = {
    "plan", "plan COMMAND ARGS",
    "Print every change a command would make, and change nothing.\n"
    "\n"
    "COMMAND ARGS: enable|disable ie|netscape6|gecko, tray show|hide,\n"
    "register or unregister. cordreg.dll makes the change itself, against a\n"
    "scratch copy of the registry keys and plug-in folders it reads, which is\n"
    "removed afterwards. The exit code is the command's own: 1, with the\n"
    "reason, when it would fail. --json prints the changes as objects.",
    kOptionJson, RunPlan};

} // namespace cordctl
