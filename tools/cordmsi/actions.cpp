// The custom actions, as a package's CustomAction table names them (DllEntry):
//   CordReadState  immediate: the browsers' and the tray's state into CORD_* properties;
//   CordSchedule   immediate: checks BROWSERS and TRAY and hands the deferred, rollback and
//                  commit actions their data (CordInstall*, or CordUninstall* when removing);
//   CordApply      deferred, not impersonated: captures what the changes touch, then makes them
//                  through the installed cordreg.dll;
//   CordRollback   rollback: puts back what the capture holds;
//   CordCommit     commit: deletes the capture.
// Every step says what it does in the installer's log; a failure answers ERROR_INSTALL_FAILURE.
#include <windows.h>
#include <objbase.h>

#include "capture.h"
#include "capture_store.h"
#include "cli/cordctl.h"
#include "common/owner.h"
#include "common/result.h"
#include "explain.h"
#include "session.h"
#include "settings/settings.h"
#include "steps.h"
#include "cli/text.h"

namespace cordmsi {
namespace {

using cordctl::Narrow;
using cordctl::Widen;

// The actions of the package that get the data, for an installation and for a removal.
struct ScheduledActions {
    // Each name serves twice: it is the action in the package and the property that Schedule sets,
    // since Windows Installer hands a deferred action the value of the property named like it.
    const wchar_t* deferred;
    const wchar_t* rollback;
    const wchar_t* commit;
};
constexpr ScheduledActions kInstallActions = {L"CordInstall", L"CordInstallRollback",
                                              L"CordInstallCommit"};
constexpr ScheduledActions kUninstallActions = {L"CordUninstall", L"CordUninstallRollback",
                                                L"CordUninstallCommit"};

// The package's own records of what its installation did, read back when it is removed.
constexpr wchar_t kEnabledProperty[] = L"CORD_ENABLED";
// Holds "1" or "0", as does the next one. PlanUninstall acts on "1" alone, so a missing record
// leaves the setting where it is.
constexpr wchar_t kTraySetProperty[] = L"CORD_TRAY_SET";
constexpr wchar_t kJavaHomeSetProperty[] = L"CORD_JAVAHOME_SET";
// The installed cordreg.dll, formatted: the example package sets it to "[#cordreg.dll]".
constexpr wchar_t kLibraryProperty[] = L"CordregDll";

// Names one run, so that the rollback and commit actions find the capture which the deferred
// action stored. An empty string means failure.
std::wstring NewSession() {
    GUID guid;
    wchar_t text[40];
    // The text form of a GUID with its braces is 38 characters, 39 with the terminator, so 40 is
    // enough.
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) == 0) {
        return std::wstring();
    }
    return text;
}

// REMOVE is "ALL" only when the whole product goes. Removing single features does not count, and
// Schedule then treats the product as one that stays.
bool IsRemoving(const Session& session) {
    return cordctl::SameName(session.Property(L"REMOVE"), L"ALL");
}

UINT Stop(const Session& session, const std::string& why) {
    session.Log("failed: " + why);
    return ERROR_INSTALL_FAILURE;
}

// Install: "JavaHome" when JAVAHOME names a runtime, each browser asked for that does not use
// the plug-in yet, then the tray switch.
bool PlanInstall(const Session& session, ActionData& data, std::vector<const BrowserStep*>& enabled,
                 int& tray, std::string& error) {
    // Only reads and plans. The caller records enabled and tray in properties after this has
    // succeeded.
    std::vector<const BrowserStep*> asked;
    data.javaHome = session.Property(L"JAVAHOME");
    // All three properties are checked before the first step is planned; the first bad one ends
    // the check, and error then tells about that one.
    if (!ParseBrowsers(session.Property(L"BROWSERS"), asked, error) ||
        !ParseTray(session.Property(L"TRAY"), tray, error) ||
        !ParseJavaHome(data.javaHome, error)) {
        return false;
    }
    std::vector<Step>& steps = data.steps;
    // Comes first because enabling Netscape 6 or a Gecko browser copies files from the runtime
    // that JavaHome names.
    if (!data.javaHome.empty()) {
        steps.push_back({Step::kSetJavaHome, nullptr});
    }
    for (const BrowserStep* browser : asked) {
        const Engine engine = QueryEngine(*browser);
        // Left out of enabled as well, so a later removal does not take the plug-in from a browser
        // that had it before this installation.
        if (engine == Engine::kPlugin) {
            session.Log(std::string(browser->shown) + " uses the plug-in already: left as it is");
            continue;
        }
        // A text from BrowserMissing makes the absence an error that stops the installation; an
        // empty one means that there is simply nothing to do for this browser.
        if (engine == Engine::kNoBrowser) {
            const std::string missing = BrowserMissing(*browser);
            if (!missing.empty()) {
                error = "BROWSERS names " + std::string(browser->name) + ": " + missing;
                return false;
            }
            session.Log(std::string(browser->shown) + ": none found, nothing to do");
            continue;
        }
        // Reached for kOwn and also for kPartly, so a browser with the plug-in in only some of its
        // folders is enabled and recorded.
        steps.push_back({Step::kEnable, browser});
        enabled.push_back(browser);
    }
    // The value stays -1 when TRAY asks for nothing. The switch comes last because it needs the
    // settings key, which the steps before it may create.
    if (tray >= 0) {
        steps.push_back({tray == 1 ? Step::kShowTray : Step::kHideTray, nullptr});
    }
    return true;
}

// Uninstall: each browser the installation enabled that still uses the plug-in, and the tray
// switch and "JavaHome" when the installation wrote them.
void PlanUninstall(const Session& session, std::vector<Step>& steps) {
    std::vector<const BrowserStep*> enabled;
    std::string error;
    // An unreadable record is logged but does not stop the removal; the tray and JavaHome records
    // below are still followed.
    if (!ParseBrowsers(session.Property(kEnabledProperty), enabled, error)) {
        session.Log("the record of what the installation enabled is unreadable, no browser is "
                    "disabled: " +
                    error);
    }
    for (const BrowserStep* browser : enabled) {
        const Engine engine = QueryEngine(*browser);
        // kPartly is included so that the folders that still hold the plug-in are cleared too.
        if (engine == Engine::kPlugin || engine == Engine::kPartly) {
            steps.push_back({Step::kDisable, browser});
        } else {
            session.Log(std::string(browser->shown) + " no longer uses the plug-in: left as it is");
        }
    }
    // Forgetting deletes the value; what it held before the installation is not brought back.
    if (session.Property(kTraySetProperty) == L"1") {
        steps.push_back({Step::kForgetTray, nullptr});
    }
    if (session.Property(kJavaHomeSetProperty) == L"1") {
        steps.push_back({Step::kForgetJavaHome, nullptr});
    }
}

// Plans everything while the machine is still untouched, then passes the plan on as text in
// properties, because the deferred actions run later and cannot read the session's other
// properties.
UINT Schedule(const Session& session) {
    const bool removing = IsRemoving(session);
    // A repair or a feature change ends here with no data set, and WithActionData then finds an
    // empty text and logs that nothing was scheduled.
    if (!removing && !session.Property(L"Installed").empty()) {
        session.Log("the product is installed and stays: nothing to change");
        return ERROR_SUCCESS;
    }
    ActionData data;
    std::string error;
    if (removing) {
        PlanUninstall(session, data.steps);
    } else {
        std::vector<const BrowserStep*> enabled;
        int tray = -1;
        if (!PlanInstall(session, data, enabled, tray, error)) {
            return Stop(session, error + "; nothing was changed");
        }
        session.SetProperty(kEnabledProperty, BrowserList(enabled));
        session.SetProperty(kTraySetProperty, tray >= 0 ? L"1" : L"0");
        session.SetProperty(kJavaHomeSetProperty, data.javaHome.empty() ? L"0" : L"1");
    }
    data.library = session.Formatted(kLibraryProperty);
    // Without steps the library is never loaded, so its path matters only when there is something
    // to do.
    if (!data.steps.empty() && !IsFullPath(data.library)) {
        return Stop(session, "the property " + Narrow(kLibraryProperty) + " (\"" +
                                 Narrow(data.library) +
                                 "\") is not the full path of the installed cordreg.dll");
    }
    data.session = NewSession();
    if (data.session.empty()) {
        return Stop(session, "cannot make a session identifier");
    }
    const ScheduledActions& actions = removing ? kUninstallActions : kInstallActions;
    const std::wstring deferred = FormatActionData(data);
    // Rollback and commit need only the session to find the capture, so they get neither steps nor
    // library.
    ActionData sessionOnly;
    sessionOnly.session = data.session;
    if (!session.SetProperty(actions.deferred, deferred) ||
        !session.SetProperty(actions.rollback, FormatActionData(sessionOnly)) ||
        !session.SetProperty(actions.commit, FormatActionData(sessionOnly))) {
        return Stop(session, "cannot set the data of the deferred actions");
    }
    session.Log(Narrow(actions.deferred) + " will " +
                (data.steps.empty() ? std::string("change nothing") : "run: " + Narrow(deferred)));
    return ERROR_SUCCESS;
}

// Reads the state without loading cordreg.dll and changes nothing but properties, so that the
// package can use the answers before anything is installed.
UINT ReadState(const Session& session) {
    std::wstring line;
    for (const BrowserStep& browser : kBrowserSteps) {
        const wchar_t* state = EngineText(QueryEngine(browser));
        session.SetProperty(browser.stateProperty, state);
        line += std::wstring(line.empty() ? L"" : L", ") + browser.stateProperty + L"=" + state;
    }
    const wchar_t* tray = TrayIconShown() ? L"shown" : L"hidden";
    session.SetProperty(kTrayStateProperty, tray);
    session.Log(line + L", " + kTrayStateProperty + L"=" + tray);
    return ERROR_SUCCESS;
}

// The steps on values of the plug-in settings key that the library has no export for; the key
// is reached the way the library reaches it.
bool RunSettingsStep(const Step& step, const ActionData& data) {
    // Handles the three kinds that have no export: setting JavaHome, and forgetting it or the tray
    // value. A further kind would need its own branch, because what is neither kSetJavaHome nor
    // kForgetTray deletes JavaHome below.
    cordreg::PluginSettingsKey key;
    LONG result = ERROR_SUCCESS;
    if (step.kind == Step::kSetJavaHome) {
        result = cordreg::CreatePluginSettingsKey(key);
        if (result == ERROR_SUCCESS) {
            const std::wstring& home = data.javaHome;
            // The size is in bytes and includes the terminator, as REG_SZ requires: a path of 10
            // characters is written as 22 bytes.
            result = RegSetValueExW(key.Get(), Widen(cordreg::kJavaHomeValue).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(home.c_str()),
                                    static_cast<DWORD>((home.size() + 1) * sizeof(wchar_t)));
        }
        return result == ERROR_SUCCESS;
    }
    // One mask for each level of the key's path. Only the last level is opened for writing, since
    // the value is deleted there.
    const REGSAM masks[cordreg::kPluginKeyDepth] = {KEY_READ, KEY_READ, KEY_READ,
                                                    KEY_READ | KEY_WRITE};
    result = cordreg::OpenPluginSettingsKey(key, masks);
    // Without the key there is no value to forget, so this is a success, just as a missing value
    // is at the end.
    if (result == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (result == ERROR_SUCCESS) {
        result = RegDeleteValueA(key.Get(), step.kind == Step::kForgetTray
                                                ? cordreg::kHideSystemTrayIconValue
                                                : cordreg::kJavaHomeValue);
    }
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// Runs a deferred, rollback or commit action on the data the immediate action scheduled: only a
// line in the log when it scheduled none, as for a product that stays installed;
// ERROR_INSTALL_FAILURE when the data cannot be read.
UINT WithActionData(const Session& session, UINT (*action)(const Session&, const ActionData&)) {
    // The text was written by Schedule in an earlier call; nothing else is carried over from there
    // in memory.
    const std::wstring text = session.ActionData();
    if (text.empty()) {
        session.Log("nothing was scheduled");
        return ERROR_SUCCESS;
    }
    ActionData data;
    std::string error;
    if (!ParseActionData(text, data, error)) {
        return Stop(session, "its data is not what the immediate action writes: " + error);
    }
    return action(session, data);
}

// Everything that can fail beforehand is done first: loading the library, finding the exports,
// taking the capture and storing it. Only then does the first step run, which is why the messages
// up to there can say that nothing was changed.
UINT Apply(const Session& session, const ActionData& data) {
    std::string error;
    if (data.steps.empty()) {
        session.Log("nothing to change");
        return ERROR_SUCCESS;
    }
    if (!IsFullPath(data.library)) {
        return Stop(session, "\"" + Narrow(data.library) + "\" is not a full path");
    }
    // By its full path, with its own folder searched for what it imports.
    const cordreg::UniqueModule library(
        LoadLibraryExW(data.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!library) {
        return Stop(session, "cannot load " + Narrow(data.library) + ": " +
                                 cordctl::SystemText(GetLastError(), "cordreg.dll") +
                                 "; nothing was changed");
    }
    // Runs parallel to data.steps: calls[i] belongs to steps[i], and null marks a step for
    // RunSettingsStep. Finding every export up front keeps a wrong library from being noticed
    // halfway through the changes.
    std::vector<FARPROC> calls;
    for (const Step& step : data.steps) {
        const char* name = StepExport(step);
        calls.push_back(name != nullptr ? GetProcAddress(library.Get(), name) : nullptr);
        if (name != nullptr && calls.back() == nullptr) {
            return Stop(session, Narrow(data.library) + " has no export " + name +
                                     ": it is not cordreg.dll of this release; nothing was "
                                     "changed");
        }
    }
    Capture capture;
    if (!TakeCapture(FootprintOf(data.steps), capture, error)) {
        return Stop(session, error + "; nothing was changed");
    }
    // Must be stored before the first step: Rollback runs as a separate action and has only what
    // it can load by the session name.
    if (!StoreCapture(data.session, SerializeCapture(capture), error)) {
        return Stop(session,
                    "the rollback capture cannot be kept: " + error + "; nothing was changed");
    }
    size_t keys = 0;
    size_t files = 0;
    for (const CapturedTree& tree : capture.trees) {
        keys += tree.keys.size();
    }
    for (const CapturedFolder& folder : capture.folders) {
        files += folder.files.size();
    }
    std::string where;
    session.Log("captured " + std::to_string(keys) + " keys of " +
                std::to_string(capture.trees.size()) + " trees and " + std::to_string(files) +
                " files of " + std::to_string(capture.folders.size()) + " plug-in folders into " +
                Narrow(CaptureFolder(data.session, where)));
    for (size_t i = 0; i < data.steps.size(); ++i) {
        const Step& step = data.steps[i];
        session.Log(DescribeStep(step));
        bool done = false;
        if (calls[i] == nullptr) {
            done = RunSettingsStep(step, data);
        } else if (step.kind == Step::kShowTray || step.kind == Step::kHideTray) {
            done = reinterpret_cast<int(__cdecl*)(int)>(reinterpret_cast<void*>(calls[i]))(
                       step.kind == Step::kShowTray ? 1 : 0) == 1;
        } else {
            done = reinterpret_cast<int(__cdecl*)()>(reinterpret_cast<void*>(calls[i]))() == 1;
        }
        // The first failed step ends the run. The steps before it stay made for the moment; the
        // failure returned here makes the installer roll back, and Rollback restores them from the
        // capture.
        if (!done) {
            session.Log(calls[i] == nullptr ? DescribeStep(step) + " failed"
                                            : std::string(StepExport(step)) + " answered failure");
            for (const std::string& why : ExplainFailure(step)) {
                session.Log(why);
            }
            return Stop(session, DescribeStep(step));
        }
    }
    session.Log("done");
    return ERROR_SUCCESS;
}

UINT Rollback(const Session& session, const ActionData& data) {
    std::string error;
    std::string bytes;
    // A missing capture is a success, because Apply stores it before its first change. A refused
    // one is a failure, and nothing is restored from it.
    switch (LoadCapture(data.session, bytes, error)) {
    case LoadResult::kMissing:
        session.Log("no rollback capture: the deferred action changed nothing");
        return ERROR_SUCCESS;
    case LoadResult::kRefused:
        return Stop(session, "refusing the rollback capture: " + error + "; nothing is restored");
    case LoadResult::kLoaded:
        break;
    }
    Capture capture;
    if (!ParseCapture(bytes, capture)) {
        return Stop(session, "refusing the rollback capture: it cannot be read; nothing is "
                             "restored");
    }
    std::vector<std::string> done;
    // The list of repairs is logged before the result is checked, so the log also shows what was
    // put back when the restoring stopped short.
    const bool restored = RestoreCapture(capture, done, error);
    for (const std::string& line : done) {
        session.Log(line);
    }
    // The capture is kept in this case, as the record of what is still to be put back.
    if (!restored) {
        return Stop(session, "not everything could be put back: " + error +
                                 "; the capture stays in " +
                                 Narrow(CaptureFolder(data.session, error)));
    }
    session.Log("restored the state before the change (" + std::to_string(done.size()) +
                " repairs)");
    // The state is already restored by now, so a capture that stays behind is only logged.
    if (!RemoveCapture(data.session, error)) {
        session.Log("the capture could not be removed: " + error);
    }
    return ERROR_SUCCESS;
}

// Always answers success: the change is complete at this point, and a leftover capture is no
// reason to report the installation as failed.
UINT Commit(const Session& session, const ActionData& data) {
    std::string error;
    if (!RemoveCapture(data.session, error)) {
        session.Log("the rollback capture stays: " + error);
    }
    return ERROR_SUCCESS;
}

// The common way in for all five exports: the name labels the session, and ERROR_INSTALL_FAILURE
// is what GuardBoundary is given as the answer for a failure.
UINT Run(MSIHANDLE handle, const char* name, UINT (*action)(const Session&)) {
    const Session session(handle, name);
    return cordreg::GuardBoundary(static_cast<UINT>(ERROR_INSTALL_FAILURE),
                                  [&] { return action(session); });
}

} // namespace
} // namespace cordmsi

// Windows Installer finds these functions by their exported names and calls them as __stdcall with
// the install handle, so neither may change without the package.
extern "C" UINT __stdcall CordReadState(MSIHANDLE handle) {
    return cordmsi::Run(handle, "CordReadState", cordmsi::ReadState);
}
extern "C" UINT __stdcall CordSchedule(MSIHANDLE handle) {
    return cordmsi::Run(handle, "CordSchedule", cordmsi::Schedule);
}
extern "C" UINT __stdcall CordApply(MSIHANDLE handle) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that Run
    // takes.
    return cordmsi::Run(handle, "CordApply", [](const cordmsi::Session& session) {
        return cordmsi::WithActionData(session, cordmsi::Apply);
    });
}
extern "C" UINT __stdcall CordRollback(MSIHANDLE handle) {
    return cordmsi::Run(handle, "CordRollback", [](const cordmsi::Session& session) {
        return cordmsi::WithActionData(session, cordmsi::Rollback);
    });
}
extern "C" UINT __stdcall CordCommit(MSIHANDLE handle) {
    return cordmsi::Run(handle, "CordCommit", [](const cordmsi::Session& session) {
        return cordmsi::WithActionData(session, cordmsi::Commit);
    });
}
