// What a package asks for (its public properties), the browsers' states the immediate action
// reports, and the deferred work both become: the data one action hands the next.
#pragma once

#include <string>
#include <vector>

#include "plan/overlay.h"
#include "verbs/explain.h"

namespace cordmsi {

// A browser as BROWSERS names it, with the exports that switch it and what they touch.
struct BrowserStep {
    const char* name;             // "ie"
    const char* shown;            // "Internet Explorer"
    const wchar_t* stateProperty; // CORD_IE: plugin, own, partly or absent
    const char* make;
    const char* unmake;
};
extern const BrowserStep kBrowserSteps[3];

// The states the immediate action sets into the state properties: plugin, own, partly, absent.
using cordctl::Engine;
const wchar_t* EngineText(Engine engine);
Engine QueryEngine(const BrowserStep& browser);
// CORD_TRAY: shown or hidden.
inline constexpr wchar_t kTrayStateProperty[] = L"CORD_TRAY";
bool TrayIconShown();

// BROWSERS: "ie,netscape6,gecko" in any order and letter case, blanks around names allowed, each
// at most once; "none" or empty for no browser. False with the reason for anything else.
bool ParseBrowsers(const std::wstring& text, std::vector<const BrowserStep*>& browsers,
                   std::string& error);
// TRAY: "1" shows the tray icon, "0" hides it, empty leaves it as it is (tray = -1).
bool ParseTray(const std::wstring& text, int& tray, std::string& error);
// JAVAHOME: empty (left as it is) or a full folder path the library can read back.
bool ParseJavaHome(const std::wstring& text, std::string& error);
bool IsFullPath(const std::wstring& path);
// "ie,gecko", or "none".
std::wstring BrowserList(const std::vector<const BrowserStep*>& browsers);

// One change of the deferred action, in the order they are made.
struct Step {
    enum Kind {
        kSetJavaHome,    // "JavaHome" of the plug-in settings key := ActionData::javaHome
        kEnable,         // browser's Make export
        kDisable,        // browser's Unmake export
        kShowTray,       // ShowSysTray(1)
        kHideTray,       // ShowSysTray(0)
        kForgetTray,     // deletes the tray switch the installation wrote
        kForgetJavaHome, // deletes the "JavaHome" the installation wrote
    } kind;
    const BrowserStep* browser; // kEnable and kDisable
};
// The export a step calls; null for the steps on values the library has no export for (they are
// written or deleted in the plug-in settings key directly).
const char* StepExport(const Step& step);
std::string DescribeStep(const Step& step);

// The data of the deferred action:
//   "session=<guid>|library=<path>|javahome=<path>|steps=javahome:set,enable:ie,tray:show"
// ('|' cannot occur in a Windows path). Rollback and commit actions get "session=<guid>" alone.
struct ActionData {
    std::wstring session;  // the capture's name, "{GUID}"
    std::wstring library;  // the installed cordreg.dll, a full path
    std::wstring javaHome; // for kSetJavaHome, a full path
    std::vector<Step> steps;
};
std::wstring FormatActionData(const ActionData& data);
bool ParseActionData(const std::wstring& text, ActionData& data, std::string& error);

// What the steps' exports write: the rollback captures it before they run.
struct Footprint {
    std::vector<cordctl::RegistryTree> trees;
    std::vector<cordctl::FolderKind> folders;
};
Footprint FootprintOf(const std::vector<Step>& steps);

} // namespace cordmsi
