// cordctl status [--json]
#include "cordctl.h"
#include "status.h"

namespace cordctl {
namespace {

// An argument is refused before anything is gathered, so a usage error prints no status. The
// library stays unused because GatherStatus calls the cordreg functions directly and looks up no
// export by name.
int RunStatus(Library& /*library*/, const Invocation& invocation) {
    if (!invocation.args.empty()) {
        return kUsageError;
    }
    const Status status = GatherStatus();
    if (invocation.Has(kOptionJson)) {
        PrintStatusJson(status);
    } else {
        PrintStatusTable(status);
    }
    return kExitSuccess;
}

} // namespace

const Command kStatusCommand = {
    "status", "status [--json]",
    "Show which browsers run applets through the plug-in, the tray icon and the Java 2\n"
    "runtimes and development kits from 1.4 on; --json prints the same for scripts.",
    kOptionJson, RunStatus};

} // namespace cordctl
