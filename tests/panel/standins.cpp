// Scripted browser and tray operations, handed to the natives' bodies in place of the real ones.
#include "standins.h"

namespace standins {
namespace {

// Replaces the machine operations with functions that write their name to a log and return a
// scripted answer. Use sets the script and the log for the calls that follow, and kOperations is
// the table handed to RunOnSave or RunOnLoad. The state is global because the table holds plain
// function pointers.
Script g_script;
std::vector<std::string>* g_log = nullptr;

int Answer(const char* operation, int answer) {
    if (g_log != nullptr) {
        g_log->push_back(operation);
    }
    return answer;
}

} // namespace

// The script is copied, but the log is only pointed to: it must outlive the calls, or be replaced
// by null, which turns logging off.
void Use(const Script& script, std::vector<std::string>* log) {
    g_script = script;
    g_log = log;
}

namespace {

int IsIExplorerDefault() {
    return Answer("IsJava2IExplorerDefault", g_script.ieDefault);
}
int IsNewerPluginRegistered() {
    return Answer("IsNewerPluginRegistered", g_script.newerPlugin);
}
int MakeIExplorerDefault() {
    return Answer("MakeJava2IExplorerDefault", g_script.ieMake);
}
int UnmakeIExplorerDefault() {
    return Answer("UnmakeJava2IExplorerDefault", g_script.ieUnmake);
}
int IsNetscape6Default() {
    return Answer("IsJava2Netscape6Default", g_script.nsDefault);
}
int MakeNetscape6Default() {
    return Answer("MakeJava2Netscape6Default", g_script.nsMake);
}
int UnmakeNetscape6Default() {
    return Answer("UnmakeJava2Netscape6Default", g_script.nsUnmake);
}
int IsSysTrayEnabled() {
    return Answer("IsSysTrayEnabled", g_script.trayEnabled);
}
int ShowSysTray(int show) {
    return Answer(show == 1   ? "ShowSysTray(1)"
                  : show == 0 ? "ShowSysTray(0)"
                              : "ShowSysTray(other)",
                  g_script.showSysTray);
}

} // namespace

// Filled by position, and most entries share one signature, so two swapped names would still
// compile.
const cordreg::PanelOperations kOperations = {
    IsIExplorerDefault,     IsNewerPluginRegistered, MakeIExplorerDefault,
    UnmakeIExplorerDefault, IsNetscape6Default,      MakeNetscape6Default,
    UnmakeNetscape6Default, IsSysTrayEnabled,        ShowSysTray,
};

} // namespace standins
