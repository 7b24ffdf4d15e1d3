// The command table: main dispatches from it and the top-level help lists it in this order.
#include "cli/cordctl.h"

namespace cordctl {

const std::vector<const Command*>& Commands() {
    static const std::vector<const Command*> commands = {
        &kStatusCommand,   &kEnableCommand,     &kDisableCommand, &kIsCommand,      &kTrayCommand,
        &kRegisterCommand, &kUnregisterCommand, &kPlanCommand,    &kRecoverCommand, &kHelpCommand,
    };
    return commands;
}

} // namespace cordctl
