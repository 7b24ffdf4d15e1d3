// The browsers cordctl switches: how it tells whether each uses the plug-in, and why a change of
// one failed, from what cordctl can find out itself.
#pragma once

#include "cli/cordctl.h"
#include "verbs/explain.h"

namespace cordctl {

struct Browser {
    const char* name; // as typed: "ie"
    // What "unchanged" says: already enabled, already disabled, not installed (null: always is).
    const char* enabled;
    const char* disabled;
    const char* missing;
    bool enableNeedsBrowser; // enabling a browser that is not installed fails in the export
    const char* make;
    const char* unmake;
    // kExitSuccess with the browser's engine, or kExitNoLibrary when an export is missing.
    int (*query)(Library& library, Engine& engine);
    // Says on stderr why make (or unmake) answered failure.
    void (*explain)(bool make);
};

extern const Browser kBrowsers[3];

// The browser the verb's one argument names and its engine: kExitSuccess, kUsageError after
// saying what is wrong with the argument, or kExitNoLibrary.
int QueryNamedBrowser(const Command& command, Library& library, const Invocation& invocation,
                      const Browser*& browser, Engine& engine);

// Says on stderr why the plug-in settings key cannot be opened for writing, for ShowSysTray's
// failure.
void ReportSettingsKey();

} // namespace cordctl
