// Scripted stand-ins for the browser and tray operations the natives call.
#pragma once

#include "panel/panel.h"

#include <string>
#include <vector>

namespace standins {

// What each operation answers; every call is appended to the log, in order.
struct Script {
    int ieDefault = 0;   // IsJava2IExplorerDefault
    int newerPlugin = 0; // IsNewerPluginRegistered
    int ieMake = 1;      // MakeJava2IExplorerDefault
    int ieUnmake = 1;    // UnmakeJava2IExplorerDefault
    int nsDefault = 0;   // IsJava2Netscape6Default
    int nsMake = 1;      // MakeJava2Netscape6Default
    int nsUnmake = 1;    // UnmakeJava2Netscape6Default
    int trayEnabled = 0; // IsSysTrayEnabled
    int showSysTray = 1; // ShowSysTray
};

// The script and log in force; the log is typically the test VM's event log, so Java calls
// and operations interleave in one sequence.
void Use(const Script& script, std::vector<std::string>* log);

// The operations that answer from the script in force, for cordreg::RunOnLoad and RunOnSave.
extern const cordreg::PanelOperations kOperations;

} // namespace standins
