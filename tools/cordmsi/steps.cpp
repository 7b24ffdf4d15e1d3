// The properties a package sets, the states the immediate action reports, and the data handed to
// the deferred, rollback and commit actions.
#include "steps.h"

#include <cwctype>

#include "gecko/gecko.h"
#include "common/plugin_constants.h"
#include "settings/settings.h"
#include "cli/text.h"
#include "footprint/footprint.h"

namespace cordmsi {
namespace {

// Strips blanks and tabs at both ends and keeps those inside. Text of nothing but blanks gives an
// empty string, and past that check the search from the end is sure to find a character.
std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Empty parts are kept: "ie,,gecko" gives three parts and an empty text gives one empty part.
// ParseBrowsers therefore refuses a stray comma as an unknown browser, and ParseActionData has to
// treat an empty step list apart.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The pointer returned is into kBrowserSteps, never to a copy, because other code tells browsers
// apart by address. Null when no entry has the name.
const BrowserStep* FindBrowser(const std::wstring& name) {
    for (const BrowserStep& browser : kBrowserSteps) {
        if (cordctl::SameName(name, cordctl::Widen(browser.name))) {
            return &browser;
        }
    }
    return nullptr;
}

struct StepWord {
    Step::Kind kind;
    const wchar_t* word; // "enable:" is followed by a browser's name
};
// StepText writes from this table and ParseStep reads from it, so the two directions cannot drift
// apart. A new Step::Kind needs a row here; without one StepText gives an empty word, which
// ParseStep refuses.
constexpr StepWord kStepWords[] = {
    {Step::kEnable, L"enable:"},
    {Step::kDisable, L"disable:"},
    {Step::kShowTray, L"tray:show"},
    {Step::kHideTray, L"tray:hide"},
    {Step::kForgetTray, L"tray:forget"},
    {Step::kSetJavaHome, L"javahome:set"},
    {Step::kForgetJavaHome, L"javahome:forget"},
};

// A kEnable step for the first browser becomes "enable:ie"; a step without a browser is its table
// word alone.
std::wstring StepText(const Step& step) {
    for (const StepWord& word : kStepWords) {
        if (word.kind == step.kind) {
            return word.word +
                   (step.browser != nullptr ? cordctl::Widen(step.browser->name) : std::wstring());
        }
    }
    return std::wstring();
}

bool ParseStep(const std::wstring& text, Step& step) {
    for (const StepWord& word : kStepWords) {
        const std::wstring prefix = word.word;
        // Browser steps match by prefix and the rest must be a known name, so "enable:" alone
        // fails. The other words must match whole: "tray:show2" is refused.
        const bool browserStep = word.kind == Step::kEnable || word.kind == Step::kDisable;
        if (browserStep && text.compare(0, prefix.size(), prefix) == 0) {
            step = {word.kind, FindBrowser(text.substr(prefix.size()))};
            return step.browser != nullptr;
        }
        if (!browserStep && text == prefix) {
            step = {word.kind, nullptr};
            return true;
        }
    }
    return false;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": it names a folder, so nothing else is taken.
bool IsGuidText(const std::wstring& text) {
    // 38 is the 36 characters of the GUID and its two braces. StoreCapture and LoadCapture use
    // exactly 38 characters of the session without measuring it, so the length must be settled
    // here.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        // With the brace at index 0, the groups of 8, 4, 4, 4 and 12 digits put the dashes at 9,
        // 14, 19 and 24; every other place up to 36 must be a hexadecimal digit.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !std::iswxdigit(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// The order is fixed: QueryEngine, BrowserMissing and ExplainFailure recognize an entry by its
// address, with Internet Explorer at 0, Netscape 6 at 1 and Gecko at 2. The short names also go
// into the action data, where ParseStep looks them up again.
const BrowserStep kBrowserSteps[3] = {
    {"ie", "Internet Explorer", L"CORD_IE", "MakeJava2IExplorerDefault",
     "UnmakeJava2IExplorerDefault"},
    {"netscape6", "Netscape 6", L"CORD_NETSCAPE6", "MakeJava2Netscape6Default",
     "UnmakeJava2Netscape6Default"},
    {"gecko", "the Gecko browsers", L"CORD_GECKO", "MakeJava2GeckoDefault",
     "UnmakeJava2GeckoDefault"},
};

const wchar_t* EngineText(Engine engine) {
    switch (engine) {
    case Engine::kPlugin:
        return L"plugin";
    case Engine::kOwn:
        return L"own";
    case Engine::kPartly:
        return L"partly";
    case Engine::kNoBrowser:
        break;
    }
    return L"absent";
}

// browser must be an element of kBrowserSteps itself. A copy has another address and would be
// answered as Gecko, the last case.
Engine QueryEngine(const BrowserStep& browser) {
    if (&browser == &kBrowserSteps[0]) {
        return cordctl::IExplorerEngine();
    }
    if (&browser == &kBrowserSteps[1]) {
        // cordreg.dll is not installed yet when the immediate action asks: the floor answers.
        char folder[cordreg::kFolderPathSize];
        // The folder is filled in by the second call, so IsCurrentPluginInFolder may run only
        // after both have succeeded. An installed Netscape 6 whose plug-in folder is not found
        // counts as absent.
        if (!cordctl::Netscape6Installed() || !cordreg::FindNetscape6PluginFolder(folder)) {
            return Engine::kNoBrowser;
        }
        return cordreg::IsCurrentPluginInFolder(folder) ? Engine::kPlugin : Engine::kOwn;
    }
    return cordctl::GeckoEngine();
}

bool TrayIconShown() {
    return cordreg::IsSysTrayEnabled();
}

// The list keeps the order in which the names were given. On failure it still holds the names
// before the bad one, so it is of use only when the answer is true: "ie,foo" leaves ie in it.
bool ParseBrowsers(const std::wstring& text, std::vector<const BrowserStep*>& browsers,
                   std::string& error) {
    browsers.clear();
    const std::wstring trimmed = Trim(text);
    // "none" counts only when it stands alone; in "ie,none" it is looked up as a browser and
    // refused.
    if (trimmed.empty() || cordctl::SameName(trimmed, L"none")) {
        return true;
    }
    for (const std::wstring& part : Split(trimmed, L',')) {
        const std::wstring name = Trim(part);
        const BrowserStep* browser = FindBrowser(name);
        if (browser == nullptr) {
            error = "BROWSERS=\"" + cordctl::Narrow(text) + "\": unknown browser \"" +
                    cordctl::Narrow(name) +
                    "\"; expected ie, netscape6 and gecko separated by "
                    "commas, or none";
            return false;
        }
        // Comparing pointers is enough, since FindBrowser gives the same table entry for each
        // spelling of a name that it accepts.
        for (const BrowserStep* listed : browsers) {
            if (listed == browser) {
                error =
                    "BROWSERS=\"" + cordctl::Narrow(text) + "\" names " + browser->name + " twice";
                return false;
            }
        }
        browsers.push_back(browser);
    }
    return true;
}

bool ParseTray(const std::wstring& text, int& tray, std::string& error) {
    const std::wstring trimmed = Trim(text);
    if (trimmed.empty() || trimmed == L"0" || trimmed == L"1") {
        // Three states in one int: -1 for empty, 1 for "1" and 0 for "0". A refused text leaves
        // tray untouched.
        tray = trimmed.empty() ? -1 : trimmed == L"1" ? 1 : 0;
        return true;
    }
    error = "TRAY=\"" + cordctl::Narrow(text) +
            "\": expected 1 (show the tray icon), 0 (hide it) or nothing (leave it)";
    return false;
}

// The text is not trimmed, so a blank in front makes it fail the full path check. A '|' is refused
// because it would end the javahome field in the action data. The length limit is held against the
// narrowed text, whose byte count can differ from the number of wide characters.
bool ParseJavaHome(const std::wstring& text, std::string& error) {
    if (text.empty()) {
        return true;
    }
    if (!IsFullPath(text) || text.find(L'|') != std::wstring::npos) {
        error = "JAVAHOME=\"" + cordctl::Narrow(text) + "\" is not the full path of a folder";
        return false;
    }
    // The library reads "JavaHome" into a buffer of this many bytes, terminator included.
    if (cordctl::Narrow(text).size() >= cordreg::kJavaHomeReadLimit) {
        error = "JAVAHOME=\"" + cordctl::Narrow(text) + "\" is longer than the " +
                std::to_string(cordreg::kJavaHomeReadLimit - 1) + " bytes the library reads";
        return false;
    }
    return true;
}

// Looks only at the form and does not ask whether the path exists. "C:\" is the shortest drive
// path taken; "C:dir" and "\dir" fail because they depend on the current folder or drive. The
// other form is two backslashes with something after them.
bool IsFullPath(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
           (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\');
}

// The result can be given back to ParseBrowsers, which reads "none" as the empty list.
std::wstring BrowserList(const std::vector<const BrowserStep*>& browsers) {
    std::wstring list;
    for (const BrowserStep* browser : browsers) {
        list += (list.empty() ? L"" : L",") + cordctl::Widen(browser->name);
    }
    return list.empty() ? L"none" : list;
}

// Enable and disable steps must carry a browser, which ParseStep ensures for steps read from
// action data. Both tray steps share one export, so the caller has to take the argument, 1 or 0,
// from the step's kind.
const char* StepExport(const Step& step) {
    switch (step.kind) {
    case Step::kEnable:
        return step.browser->make;
    case Step::kDisable:
        return step.browser->unmake;
    case Step::kShowTray:
    case Step::kHideTray:
        return "ShowSysTray";
    default:
        return nullptr;
    }
}

std::string DescribeStep(const Step& step) {
    switch (step.kind) {
    case Step::kEnable:
        return std::string("enabling ") + step.browser->shown + " (" + step.browser->make + ")";
    case Step::kDisable:
        return std::string("disabling ") + step.browser->shown + " (" + step.browser->unmake + ")";
    case Step::kShowTray:
        return "showing the tray icon (ShowSysTray(1))";
    case Step::kHideTray:
        return "hiding the tray icon (ShowSysTray(0))";
    case Step::kSetJavaHome:
        return std::string("writing \"") + cordreg::kJavaHomeValue + "\"";
    case Step::kForgetTray:
        return std::string("removing the tray switch \"") + cordreg::kHideSystemTrayIconValue +
               "\" the installation wrote";
    case Step::kForgetJavaHome:
        break;
    }
    return std::string("removing the \"") + cordreg::kJavaHomeValue + "\" the installation wrote";
}

std::wstring FormatActionData(const ActionData& data) {
    std::wstring text = L"session=" + data.session;
    // With neither library nor steps only the session is written, the form rollback and commit
    // actions get.
    if (data.library.empty() && data.steps.empty()) {
        return text;
    }
    text += L"|library=" + data.library;
    if (!data.javaHome.empty()) {
        text += L"|javahome=" + data.javaHome;
    }
    text += L"|steps=";
    for (size_t i = 0; i < data.steps.size(); ++i) {
        text += (i == 0 ? L"" : L",") + StepText(data.steps[i]);
    }
    return text;
}

// Fields may come in any order; a repeated session, library or javahome takes the last value,
// while repeated steps fields add up. On failure data may be partly filled.
bool ParseActionData(const std::wstring& text, ActionData& data, std::string& error) {
    data = ActionData();
    for (const std::wstring& field : Split(text, L'|')) {
        const size_t equals = field.find(L'=');
        // Without '=' the whole field is the name and its value is empty. An empty text arrives as
        // one field with an empty name and is refused as unknown.
        const std::wstring name = field.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? L"" : field.substr(equals + 1);
        if (name == L"session") {
            data.session = value;
        } else if (name == L"library") {
            data.library = value;
        } else if (name == L"javahome") {
            data.javaHome = value;
        } else if (name == L"steps") {
            // FormatActionData writes "steps=" when there is a library but no step. Splitting that
            // empty value would give one empty word, which ParseStep refuses, so it is turned into
            // no words.
            for (const std::wstring& word :
                 value.empty() ? std::vector<std::wstring>() : Split(value, L',')) {
                Step step{};
                if (!ParseStep(word, step)) {
                    error = "unknown step \"" + cordctl::Narrow(word) + "\"";
                    return false;
                }
                data.steps.push_back(step);
            }
        } else {
            error = "unknown field \"" + cordctl::Narrow(name) + "\"";
            return false;
        }
    }
    if (!IsGuidText(data.session)) {
        error = "no session={GUID} field";
        return false;
    }
    for (const Step& step : data.steps) {
        // Checked only after all fields are read, because javahome may stand after steps. The path
        // goes through the same test as the JAVAHOME property.
        if (step.kind == Step::kSetJavaHome &&
            (data.javaHome.empty() || !ParseJavaHome(data.javaHome, error))) {
            // ParseJavaHome has put its reason into error if the path was refused; error must come
            // in empty for a missing field to get its own message.
            error = error.empty() ? "javahome:set without a javahome= field" : error;
            return false;
        }
    }
    return true;
}

// The result follows from the steps alone and reads nothing from the machine.
Footprint FootprintOf(const std::vector<Step>& steps) {
    // The trees each step's export writes, from the library's footprint table; the tray switch
    // and "JavaHome" are values of the plug-in settings key, which ShowSysTray writes. A tree
    // below another is captured with it.
    Footprint footprint;
    // Under the same root, a tree at or below a listed one adds nothing, and a broader tree takes
    // the place of a listed one below it: with A\B listed, A\B\C changes nothing and A turns that
    // entry into A.
    auto add = [&footprint](const cordctl::RegistryTree& tree) {
        for (cordctl::RegistryTree& other : footprint.trees) {
            if (other.root == tree.root && cordctl::IsAtOrBelow(tree.path, other.path)) {
                return;
            }
            if (other.root == tree.root && cordctl::IsAtOrBelow(other.path, tree.path)) {
                other = tree;
                return;
            }
        }
        footprint.trees.push_back(tree);
    };
    for (const Step& step : steps) {
        // Null, as for javahome:set or tray:forget, is looked up as ShowSysTray below. Each export
        // name StepExport returns needs an entry in the footprint table, since the result is used
        // at once.
        const char* name = StepExport(step);
        const cordreg::footprint::Export* entry =
            cordreg::footprint::Find(name != nullptr ? name : "ShowSysTray");
        for (const cordreg::footprint::Tree& tree : *entry) {
            // Trees an export only reads are left out, as there is nothing in them to put back.
            if (tree.access == cordreg::footprint::Access::kWrite) {
                add({tree.root, cordctl::Widen(tree.path)});
            }
        }
        // kNone starts out as listed and so is never added; another kind is added once, even when
        // several steps share it.
        bool listed = entry->folders == cordctl::FolderKind::kNone;
        for (cordctl::FolderKind other : footprint.folders) {
            listed = listed || other == entry->folders;
        }
        if (!listed) {
            footprint.folders.push_back(entry->folders);
        }
    }
    return footprint;
}

} // namespace cordmsi
