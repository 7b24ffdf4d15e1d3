// Scripted browser and tray operations: linked into the panel tests in place of the real ones.
#include "standins.h"

#include "cordreg.h"
#include "iexplorer/iexplorer.h"
#include "settings/settings.h"

namespace standins {
namespace {

Script g_script;
std::vector<std::string>* g_log = nullptr;

int Answer(const char* operation, int answer) {
    if (g_log != nullptr) {
        g_log->push_back(operation);
    }
    return answer;
}

} // namespace

void Use(const Script& script, std::vector<std::string>* log) {
    g_script = script;
    g_log = log;
}

} // namespace standins

using standins::g_script;

namespace cordreg {
int IsJava2IExplorerDefault() {
    return standins::Answer("IsJava2IExplorerDefault", g_script.ieDefault);
}
int IsNewerPluginRegistered() {
    return standins::Answer("IsNewerPluginRegistered", g_script.newerPlugin);
}
int IsSysTrayEnabled() {
    return standins::Answer("IsSysTrayEnabled", g_script.trayEnabled);
}
} // namespace cordreg

extern "C" {
int __cdecl MakeJava2IExplorerDefault(void) {
    return standins::Answer("MakeJava2IExplorerDefault", g_script.ieMake);
}
int __cdecl UnmakeJava2IExplorerDefault(void) {
    return standins::Answer("UnmakeJava2IExplorerDefault", g_script.ieUnmake);
}
int __cdecl IsJava2Netscape6Default(void) {
    return standins::Answer("IsJava2Netscape6Default", g_script.nsDefault);
}
int __cdecl MakeJava2Netscape6Default(void) {
    return standins::Answer("MakeJava2Netscape6Default", g_script.nsMake);
}
int __cdecl UnmakeJava2Netscape6Default(void) {
    return standins::Answer("UnmakeJava2Netscape6Default", g_script.nsUnmake);
}
int __cdecl ShowSysTray(int show) {
    return standins::Answer(show == 1   ? "ShowSysTray(1)"
                            : show == 0 ? "ShowSysTray(0)"
                                        : "ShowSysTray(other)",
                            g_script.showSysTray);
}
}
