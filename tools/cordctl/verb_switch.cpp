// cordctl enable|disable ie|netscape6|gecko
#include "cordctl.h"

#include <cstring>

namespace cordctl {
namespace {

struct Browser {
    const char* name;
    const char* make;
    const char* unmake;
};

const Browser kBrowsers[] = {
    {"ie", "MakeJava2IExplorerDefault", "UnmakeJava2IExplorerDefault"},
    {"netscape6", "MakeJava2Netscape6Default", "UnmakeJava2Netscape6Default"},
    {"gecko", "MakeJava2GeckoDefault", "UnmakeJava2GeckoDefault"},
};

int SwitchBrowser(Library& library, const Invocation& invocation, bool enable) {
    if (invocation.args.size() != 1) {
        return kUsageError;
    }
    for (const Browser& browser : kBrowsers) {
        if (std::strcmp(invocation.args[0], browser.name) != 0) {
            continue;
        }
        const char* name = enable ? browser.make : browser.unmake;
        auto operation = FindExport<IntOfVoid>(library, name);
        if (operation == nullptr) {
            return kExitNoLibrary;
        }
        return FromAnswer(name, operation());
    }
    return kUsageError;
}

int RunEnable(Library& library, const Invocation& invocation) {
    return SwitchBrowser(library, invocation, true);
}

int RunDisable(Library& library, const Invocation& invocation) {
    return SwitchBrowser(library, invocation, false);
}

} // namespace

const Command kEnableCommand = {
    "enable", "enable ie|netscape6|gecko",
    "Make the plug-in the applet engine of Internet Explorer, Netscape 6 or the Gecko browsers.", 0,
    RunEnable};

const Command kDisableCommand = {
    "disable", "disable ie|netscape6|gecko",
    "Give Internet Explorer, Netscape 6 or the Gecko browsers their own applet engine back.", 0,
    RunDisable};

} // namespace cordctl
