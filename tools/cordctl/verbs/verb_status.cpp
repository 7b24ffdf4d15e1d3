// cordctl status [--json]
#include "cli/cordctl.h"
#include "verbs/status.h"

namespace cordctl {
namespace {

// Gathers the whole state first, then replaces one field with the library's own answer, and prints
// the result as JSON or as a table. The replacement has to come before the printing. If the export
// is missing, the command ends with kExitNoLibrary and prints no status at all.
int RunStatus(Library& library, const Invocation& invocation) {
    if (ExpectNoArguments(kStatusCommand, invocation) != kExitSuccess) {
        return kUsageError;
    }
    Status status = GatherStatus();
    // What an export answers comes from the installed library itself.
    if (status.netscape6Found) {
        // Looked up only when Netscape 6 was found, so a machine without it gets its status
        // without needing this export.
        auto isDefault = FindExport<IntOfVoid>(library, "IsJava2Netscape6Default");
        if (isDefault == nullptr) {
            return kExitNoLibrary;
        }
        // Only 1 counts as yes; every other answer is a no, not an error.
        status.netscape6.holdsThisRelease = isDefault() == 1;
    }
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
    "Show which browsers use the plug-in, the tray icon and the runtimes.\n"
    "\n"
    "Lists Internet Explorer, Netscape 6's plug-in folder, every Gecko plug-in\n"
    "folder, the system-tray icon and the Java 2 runtimes and development kits from\n"
    "1.4 on. --json prints the same for scripts.\n"
    "\n"
    "Whether Netscape 6's folder holds this release is the answer of cordreg.dll's\n"
    "export IsJava2Netscape6Default. The library exports no query for the other\n"
    "lines: cordctl reads them from the registry and the plug-in folders itself,\n"
    "with the same code as the library.",
    kOptionJson, RunStatus};

} // namespace cordctl
