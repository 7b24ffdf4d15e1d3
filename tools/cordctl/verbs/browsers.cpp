// The browsers' table: their states and the reasons behind failed changes (explain.cpp), told
// on stderr.
#include "verbs/browsers.h"

namespace cordctl {
namespace {

// The journal's reason, when it is why the change failed; true when there was one.
bool ReportedJournal() {
    const std::string reason = ExplainJournal();
    if (!reason.empty()) {
        Report("%s", reason.c_str());
    }
    return !reason.empty();
}

// A journal reason replaces the browser's own lines, because it stops a change before the
// browser's keys or folders matter.
void ReportLines(const std::vector<std::string>& lines) {
    if (ReportedJournal()) {
        return;
    }
    for (const std::string& line : lines) {
        Report("%s", line.c_str());
    }
}

int QueryIExplorer(Library& /*library*/, Engine& engine) {
    engine = IExplorerEngine();
    return kExitSuccess;
}

// Installation is checked first because the export answers only 1 or 0 and could not tell a
// missing browser from one that does not use the plug-in. Without Netscape 6 the export is not
// even looked up, so the query succeeds with kNoBrowser.
int QueryNetscape6(Library& library, Engine& engine) {
    if (!Netscape6Installed()) {
        engine = Engine::kNoBrowser;
        return kExitSuccess;
    }
    auto isDefault = FindExport<IntOfVoid>(library, "IsJava2Netscape6Default");
    if (isDefault == nullptr) {
        return kExitNoLibrary;
    }
    engine = isDefault() == 1 ? Engine::kPlugin : Engine::kOwn;
    return kExitSuccess;
}

// This is the one query that can give kPartly, when some of several folders hold this release.
int QueryGecko(Library& /*library*/, Engine& engine) {
    engine = GeckoEngine();
    return kExitSuccess;
}

void ReportIExplorer(bool make) {
    ReportLines(ExplainIExplorer(make));
}

void ReportNetscape6(bool make) {
    ReportLines(ExplainNetscape6(make));
}

void ReportGecko(bool make) {
    ReportLines(ExplainGecko(make));
}

} // namespace

// The order matters: verb_switch.cpp takes kBrowsers[2] to be the Gecko entry. Internet Explorer's
// missing text can be null because its query gives only kPlugin or kOwn.
const Browser kBrowsers[3] = {
    {"ie", "Internet Explorer already runs applets through the plug-in",
     "Internet Explorer does not run applets through this release of the plug-in", nullptr, false,
     "MakeJava2IExplorerDefault", "UnmakeJava2IExplorerDefault", QueryIExplorer, ReportIExplorer},
    {"netscape6", "Netscape 6 already runs applets through the plug-in",
     "Netscape 6's plug-in folder does not hold this release of the plug-in",
     "Netscape 6 is not installed: nothing to do", true, "MakeJava2Netscape6Default",
     "UnmakeJava2Netscape6Default", QueryNetscape6, ReportNetscape6},
    {"gecko", "every Gecko plug-in folder already holds this release",
     "no Gecko plug-in folder holds this release", "no Gecko browser found: nothing to do", false,
     "MakeJava2GeckoDefault", "UnmakeJava2GeckoDefault", QueryGecko, ReportGecko},
};

// When the argument names no browser, browser is set to null and engine is left as the caller had
// it, so both may be used only after kExitSuccess.
int QueryNamedBrowser(const Command& command, Library& library, const Invocation& invocation,
                      const Browser*& browser, Engine& engine) {
    browser = ChooseArgument(command, invocation, "browser", kBrowsers);
    return browser == nullptr ? kUsageError : browser->query(library, engine);
}

// The journal is asked first here too, and the settings key is examined only when the journal
// gives no reason.
void ReportSettingsKey() {
    if (!ReportedJournal()) {
        Report("%s", ExplainSettingsKey().c_str());
    }
}

} // namespace cordctl
