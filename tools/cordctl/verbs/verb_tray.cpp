// cordctl tray show|hide
#include "verbs/browsers.h"

#include "plan/edit.h"

#include "common/plugin_constants.h"
#include "settings/settings.h"

namespace cordctl {
namespace {

// Records whether the tray icon is shown, through the library's ShowSysTray export. RunTray turns
// the argument into a row of the table and hands Show to RunEdit, which is also given the name of
// the export. Show reads the stored value before it writes, so that it can report a choice that
// was already in force as unchanged.
struct TraySetting {
    const char* name;
    int show;
};

// The number is passed to ShowSysTray as it is, and AlreadySet compares it with 1.
const TraySetting kTraySettings[] = {{"show", 1}, {"hide", 0}};

// True when the stored "HideSystemTrayIcon" already says what show asks for.
bool AlreadySet(int show) {
    // The stored value has the opposite sense: 0 with show 1 matches, and so does 1 with show 0. A
    // value that cannot be read matches neither, so the first write is reported as a change.
    DWORD hide = 0;
    return cordreg::ReadPluginNumber(cordreg::kHideSystemTrayIconValue, &hide) &&
           (hide == 0) == (show == 1);
}

int Show(Library& library, const Invocation& invocation, const TraySetting& setting);

int RunTray(Library& library, const Invocation& invocation) {
    const TraySetting* setting = ChooseArgument(kTrayCommand, invocation, "setting", kTraySettings);
    if (setting == nullptr) {
        return kUsageError;
    }
    return RunEdit(library, invocation, "ShowSysTray",
                   [&] { return Show(library, invocation, *setting); });
}

int Show(Library& library, const Invocation& invocation, const TraySetting& setting) {
    auto showSysTray = FindExport<IntOfInt>(library, "ShowSysTray");
    if (showSysTray == nullptr) {
        return kExitNoLibrary;
    }
    // The write is the same either way; asking first only tells whether it changes anything.
    const bool unchanged = AlreadySet(setting.show);
    if (showSysTray(setting.show) != 1) {
        Report("ShowSysTray answered failure");
        ReportSettingsKey();
        return kExitRefused;
    }
    if (unchanged) {
        Report("unchanged: the tray icon is already %s", setting.show == 1 ? "shown" : "hidden");
    }
    if (invocation.Has(kOptionJson)) {
        // A run that found the choice already stored prints changed false, with iconShown still
        // giving the state asked for.
        std::printf("{\"schemaVersion\": %d, \"changed\": %s, \"iconShown\": %s}\n",
                    kJsonSchemaVersion, JsonBool(!unchanged), JsonBool(setting.show == 1));
    }
    return kExitSuccess;
}

constexpr auto kTrayHelp = cordreg::JoinText(
    cordreg::JoinText("Show or hide the plug-in's system-tray icon.\n"
                      "\n"
                      "Records the choice as HideSystemTrayIcon in the plug-in settings key\n"
                      "HKLM\\",
                      cordreg::kPluginKeyPath),
    ", which must exist (enable ie creates it).\n"
    "--json prints {\"schemaVersion\": 1, \"changed\": true|false,\n"
    "\"iconShown\": true|false}.");

} // namespace

const Command kTrayCommand = {"tray", "tray show|hide", kTrayHelp.text, kOptionJson | kEditOptions,
                              RunTray};

} // namespace cordctl
