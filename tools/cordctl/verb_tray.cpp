// cordctl tray show|hide
#include "cordctl.h"

#include <cstdio>
#include <cstring>

namespace cordctl {
namespace {

// The argument is checked completely before the export is looked up, so a mistyped word gives
// kUsageError even when the library lacks ShowSysTray.
int RunTray(Library& library, const Invocation& invocation) {
    if (invocation.args.size() != 1) {
        return kUsageError;
    }
    const char* arg = invocation.args[0];
    if (std::strcmp(arg, "show") != 0 && std::strcmp(arg, "hide") != 0) {
        return kUsageError;
    }
    auto showSysTray = FindExport<IntOfInt>(library, "ShowSysTray");
    if (showSysTray == nullptr) {
        return kExitNoLibrary;
    }
    // By now arg is either "show" or "hide", so one comparison settles it: "show" passes 1 and
    // "hide" passes 0.
    const int answer = showSysTray(std::strcmp(arg, "show") == 0 ? 1 : 0);
    if (answer != 1) {
        std::fprintf(stderr, "cordctl: ShowSysTray answered failure: the plug-in settings key "
                             "HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1 cannot be opened for "
                             "writing\n");
        return kExitRefused;
    }
    return kExitSuccess;
}

} // namespace

const Command kTrayCommand = {"tray", "tray show|hide",
                              "Show or hide the plug-in's system-tray icon.", 0, RunTray};

} // namespace cordctl
