// cordctl enable|disable ie|netscape6|gecko: idempotent, as configuration management wants it.
// A browser already in the state asked for is left alone: the export is not called, the exit
// code is 0 and the change is reported as "unchanged".
#include "verbs/browsers.h"

#include "plan/edit.h"

namespace cordctl {
namespace {

// What "unchanged" says for a browser already in the state asked for, or null to go on. A
// Netscape 6 that is missing is a failure to enable (the export answers 0) but nothing to disable.
const char* UnchangedReason(const Browser& browser, Engine engine, bool enable) {
    switch (engine) {
    case Engine::kNoBrowser:
        return enable && browser.enableNeedsBrowser ? nullptr : browser.missing;
    case Engine::kPlugin:
        return enable ? browser.enabled : nullptr;
    case Engine::kOwn:
        return enable ? nullptr : browser.disabled;
    case Engine::kPartly:
        return nullptr;
    }
    return nullptr;
}

void PrintJson(const Browser& browser, bool changed, bool usesPlugin) {
    std::printf(
        "{\"schemaVersion\": %d, \"changed\": %s, \"browser\": \"%s\", \"usesPlugin\": %s}\n",
        kJsonSchemaVersion, JsonBool(changed), browser.name, JsonBool(usesPlugin));
}

int Switch(Library& library, const Invocation& invocation, const Browser& browser, const char* name,
           bool enable);

int SwitchBrowser(const Command& command, Library& library, const Invocation& invocation,
                  bool enable) {
    const Browser* browser = ChooseArgument(command, invocation, "browser", kBrowsers);
    if (browser == nullptr) {
        return kUsageError;
    }
    const char* name = enable ? browser->make : browser->unmake;
    // A plan asks and decides in the copy, as the command would on the machine.
    return RunEdit(library, invocation, name,
                   [&] { return Switch(library, invocation, *browser, name, enable); });
}

int Switch(Library& library, const Invocation& invocation, const Browser& browser, const char* name,
           bool enable) {
    Engine engine = Engine::kOwn;
    const int queried = browser.query(library, engine);
    if (queried != kExitSuccess) {
        return queried;
    }
    const char* unchanged = UnchangedReason(browser, engine, enable);
    if (unchanged != nullptr) {
        Report("unchanged: %s", unchanged);
        if (invocation.Has(kOptionJson)) {
            PrintJson(browser, false, engine == Engine::kPlugin);
        }
        return kExitSuccess;
    }
    auto operation = FindExport<IntOfVoid>(library, name);
    if (operation == nullptr) {
        return kExitNoLibrary;
    }
    if (operation() != 1) {
        Report("%s answered failure", name);
        browser.explain(enable);
        return kExitRefused;
    }
    if (invocation.Has(kOptionJson)) {
        PrintJson(browser, true, enable);
    }
    return kExitSuccess;
}

int RunEnable(Library& library, const Invocation& invocation) {
    return SwitchBrowser(kEnableCommand, library, invocation, true);
}

int RunDisable(Library& library, const Invocation& invocation) {
    return SwitchBrowser(kDisableCommand, library, invocation, false);
}

} // namespace

const Command kEnableCommand = {
    "enable", "enable ie|netscape6|gecko",
    "Make the plug-in a browser's applet engine.\n"
    "\n"
    "ie         Internet Explorer: its applet class is redirected to the plug-in.\n"
    "netscape6  Netscape 6: the plug-in's files are copied into its plug-in folder\n"
    "           from the runtime that the plug-in settings key names (JavaHome).\n"
    "gecko      every other Gecko browser under HKLM\\SOFTWARE\\Mozilla: the same,\n"
    "           for each plug-in folder.\n"
    "\n"
    "A browser that already runs applets through the plug-in is left alone and\n"
    "reported as \"unchanged\" (exit 0). --json prints {\"changed\": true|false, ...}.",
    kOptionJson | kEditOptions, RunEnable};

const Command kDisableCommand = {
    "disable", "disable ie|netscape6|gecko",
    "Give a browser its own applet engine back.\n"
    "\n"
    "ie         Internet Explorer's applet class is no longer redirected.\n"
    "netscape6  the plug-in's files are deleted from Netscape 6's plug-in folder,\n"
    "           when that folder holds this release.\n"
    "gecko      the same for every Gecko plug-in folder holding this release.\n"
    "\n"
    "A browser that does not run applets through this release is left alone and\n"
    "reported as \"unchanged\" (exit 0). --json prints {\"changed\": true|false, ...}.",
    kOptionJson | kEditOptions, RunDisable};

} // namespace cordctl
