// The command table: main dispatches from it and the top-level help lists it in this order.
#include "cordctl.h"

#include <cstring>

namespace cordctl {

const std::vector<const Command*>& Commands() {
    static const std::vector<const Command*> commands = {
        &kStatusCommand,   &kEnableCommand,     &kDisableCommand, &kTrayCommand,
        &kRegisterCommand, &kUnregisterCommand, &kHelpCommand,
    };
    return commands;
}

const Command* FindCommand(const char* name) {
    for (const Command* command : Commands()) {
        if (std::strcmp(name, command->name) == 0) {
            return command;
        }
    }
    return nullptr;
}

} // namespace cordctl
