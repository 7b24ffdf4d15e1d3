// cordctl enable|disable ie|netscape6|gecko: idempotent, as configuration management wants it.
// A browser already in the state asked for is left alone: the export is not called, the exit
// code is 0 and the change is reported as "unchanged".
#include "browsers.h"

namespace cordctl {
namespace {

// The line on stderr for a browser already in the state asked for, or with nothing to change.
const char* UnchangedReason(const Browser& browser, Engine engine, bool enable) {
    // A missing browser is tested first because it leaves nothing to do whichever way the switch
    // goes, while the two tests below each depend on enable.
    if (engine == Engine::kNoBrowser) {
        // The entries are told apart by their query function: the third one in kBrowsers is
        // Gecko's, and a different one gets the Netscape 6 text.
        return browser.query == kBrowsers[2].query ? "no Gecko browser found: nothing to do"
                                                   : "Netscape 6 is not installed: nothing to do";
    }
    if (enable && engine == Engine::kPlugin) {
        return "already runs applets through the plug-in";
    }
    if (!enable && engine == Engine::kOwn) {
        return "does not run applets through this release of the plug-in";
    }
    // Null means that the export has to be called. That covers kOwn when enabling, kPlugin when
    // disabling, and kPartly in both directions, since some folders still need the change.
    return nullptr;
}

// The name goes out without escaping, which holds as long as the names in kBrowsers are plain
// words such as "ie".
void PrintJson(const Browser& browser, bool changed, bool usesPlugin) {
    std::printf("{\"changed\": %s, \"browser\": \"%s\", \"usesPlugin\": %s}\n", JsonBool(changed),
                browser.name, JsonBool(usesPlugin));
}

// Asks for the browser's present state first and calls the make or unmake export only if that
// state differs from the one wanted. The result goes to stdout only with --json; reasons go
// through Report.
int SwitchBrowser(const Command& command, Library& library, const Invocation& invocation,
                  bool enable) {
    const Browser* browser = ChooseArgument(command, invocation, "browser", kBrowsers);
    if (browser == nullptr) {
        return kUsageError;
    }
    Engine engine = Engine::kOwn;
    const int queried = browser->query(library, engine);
    // The query's own exit code is passed on, and engine is not relied on after a failure.
    if (queried != kExitSuccess) {
        return queried;
    }
    // Enabling Netscape 6 where it is missing fails in the export, which explains it below.
    const bool missingForEnable =
        enable && engine == Engine::kNoBrowser && browser != &kBrowsers[2];
    // For example, enabling netscape6 with kNoBrowser leaves this null, so the export runs and its
    // failure is explained. Disabling netscape6, or enabling gecko, with kNoBrowser gets a reason
    // here and ends with exit code 0.
    const char* unchanged = missingForEnable ? nullptr : UnchangedReason(*browser, engine, enable);
    if (unchanged != nullptr) {
        if (engine == Engine::kNoBrowser) {
            Report("unchanged: %s", unchanged);
        } else {
            Report("unchanged: %s %s", browser->title, unchanged);
        }
        if (invocation.Has(kOptionJson)) {
            PrintJson(*browser, false, engine == Engine::kPlugin);
        }
        return kExitSuccess;
    }
    const char* name = enable ? browser->make : browser->unmake;
    auto operation = FindExport<IntOfVoid>(library, name);
    if (operation == nullptr) {
        return kExitNoLibrary;
    }
    // Only 1 counts as success. After a different answer no JSON is printed, so a script has to
    // look at the exit code before it parses stdout.
    if (operation() != 1) {
        Report("%s answered failure", name);
        browser->explain(enable);
        return kExitRefused;
    }
    if (invocation.Has(kOptionJson)) {
        // usesPlugin is the state asked for, taken from the export's success; the browser is not
        // queried a second time.
        PrintJson(*browser, true, enable);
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
    kOptionJson, RunEnable};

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
    kOptionJson, RunDisable};

} // namespace cordctl
