// cordctl status: a table a person reads at a glance, or JSON for scripts.
#include "verbs/status.h"

#include "cli/cordctl.h"
#include "cli/text.h"

#include <windows.h>

#include <cstdio>

#include "gecko/gecko.h"
#include "iexplorer/iexplorer.h"
#include "change/journal.h"
#include "settings/runtimes.h"
#include "settings/settings.h"

namespace cordctl {
namespace {

// Ties a registry path to the Status member that receives its entries, so that GatherStatus can
// fill both lists with one loop.
struct RuntimeKey {
    const wchar_t* path;
    std::vector<Installation> Status::*list;
};

const RuntimeKey kRuntimeKeys[] = {
    {cordreg::kRuntimeListKey, &Status::runtimes},
    {cordreg::kDevelopmentKitListKey, &Status::kits},
};

// Each entry is copied into strings of its own, so the result does not depend on the pointers
// handed to the callback. Both lists go through the same minimum version.
std::vector<Installation> ListInstallations(const wchar_t* path) {
    std::vector<Installation> found;
    auto add = [&found](const wchar_t* version, const wchar_t* folder) {
        found.push_back({version, folder});
        return true;
    };
    cordreg::ForEachInstalledRuntime(path, cordreg::kMinimumListedVersion, add);
    return found;
}

// ANSI text is widened first, so that JsonString does the quoting for both string overloads from
// UTF-16.
std::string Json(const std::string& ansi) {
    return JsonString(Widen(ansi));
}

std::string Json(const std::wstring& text) {
    return JsonString(text);
}

// The result is a bare JSON literal that can go straight to %s. Don't pass a char pointer to Json:
// it would pick this overload, because pointer to bool is a built-in conversion and is preferred
// to building a std::string.
const char* Json(bool value) {
    return value ? "true" : "false";
}
const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// The label is padded to 28 columns, as in the other rows, so an empty label still keeps the
// folder in its column.
void PrintFolder(const char* label, const FolderState& state) {
    std::printf("%-28s %s (%s this release)\n", label, state.folder.c_str(),
                state.holdsThisRelease ? "holds" : "does not hold");
}

// An empty list gets one "none" row and the loop then prints nothing. Otherwise the label stands
// on the first row only and is blank on the rows after it.
void PrintInstallations(const char* label, const std::vector<Installation>& list) {
    if (list.empty()) {
        std::printf("%-28s none\n", label);
    }
    for (const Installation& installation : list) {
        std::printf("%-28s %-10s %s\n", label, Narrow(installation.version, CP_ACP).c_str(),
                    Narrow(installation.home, CP_ACP).c_str());
        label = "";
    }
}

// The caller passes in end what follows the closing bracket, a comma when another member comes
// next. An empty list with end "," prints as "runtimes": [], on one line, while a filled one puts
// each entry and the bracket on lines of their own.
void PrintJsonInstallations(const char* name, const std::vector<Installation>& list,
                            const char* end) {
    std::printf("  \"%s\": [", name);
    const char* separator = "";
    for (const Installation& installation : list) {
        std::printf("%s\n    {\"version\": %s, \"home\": %s}", separator,
                    Json(installation.version).c_str(), Json(installation.home).c_str());
        // The comma is printed before the second and later entries, so none trails after the last
        // one.
        separator = ",";
    }
    std::printf("%s]%s\n", list.empty() ? "" : "\n  ", end);
}

} // namespace

// Nothing here reports failure to the caller: what is not found keeps the default from Status,
// such as netscape6Found staying false.
Status GatherStatus() {
    Status status;
    status.unfinishedChange =
        cordreg::change::FindUnfinishedChange(&status.journal, &status.journalRecords);
    status.iexplorerUsesPlugin = cordreg::IsJava2IExplorerDefault();
    status.newerPluginRegistered = cordreg::IsNewerPluginRegistered();
    char folder[cordreg::kFolderPathSize];
    // The buffer is read only after the search succeeds; otherwise its content is not used.
    if (cordreg::FindNetscape6PluginFolder(folder)) {
        status.netscape6Found = true;
        status.netscape6 = {folder, cordreg::IsCurrentPluginInFolder(folder)};
    }
    cordreg::UniquePluginFolderList list;
    cordreg::BuildGeckoPluginFolderList(list.Address());
    for (const cordreg::PluginFolderNode* node = list.Get(); node != nullptr; node = node->next) {
        // The path is copied into a std::string, so the status stays valid after the folder list
        // goes out of scope.
        status.gecko.push_back({node->folder, cordreg::IsCurrentPluginInFolder(node->folder)});
    }
    status.trayIconShown = cordreg::IsSysTrayEnabled();
    for (const RuntimeKey& key : kRuntimeKeys) {
        // The member access key.list binds before .*, so the first pass fills status.runtimes and
        // the second status.kits.
        status.*key.list = ListInstallations(key.path);
    }
    return status;
}

void PrintStatusTable(const Status& status) {
    std::printf("%-28s %s\n", "Internet Explorer",
                status.iexplorerUsesPlugin ? "runs applets through the plug-in"
                                           : "does not use the plug-in");
    std::printf("%-28s %s\n", "Newer plug-in in IE", YesNo(status.newerPluginRegistered));
    if (status.netscape6Found) {
        PrintFolder("Netscape 6 plug-in folder", status.netscape6);
    } else {
        std::printf("%-28s %s\n", "Netscape 6 plug-in folder", "not found");
    }
    // With no folders this row stands alone, since the loop below has nothing to print.
    if (status.gecko.empty()) {
        std::printf("%-28s %s\n", "Gecko plug-in folders", "none found");
    }
    const char* label = "Gecko plug-in folders";
    for (const FolderState& folder : status.gecko) {
        PrintFolder(label, folder);
        label = "";
    }
    std::printf("%-28s %s\n", "System tray icon", status.trayIconShown ? "shown" : "hidden");
    PrintInstallations("Runtimes (1.4 and later)", status.runtimes);
    PrintInstallations("Development kits", status.kits);
    if (status.unfinishedChange) {
        // The count is cast because %lu expects an unsigned long, which on 64-bit Windows is
        // narrower than size_t.
        std::printf("%-28s %lu records kept in %s; run cordctl recover\n", "Unfinished change",
                    static_cast<unsigned long>(status.journalRecords),
                    Narrow(status.journal).c_str());
    } else {
        std::printf("%-28s %s\n", "Unfinished change", "none");
    }
    // The journal's condition is asked for at print time and is not part of Status, so it can be
    // newer than the rows above.
    const std::wstring trouble = cordreg::change::JournalTrouble();
    std::printf("%-28s %s\n", "Change journal",
                trouble.empty() ? "trusted" : Narrow(trouble).c_str());
}

// The members keep their places whatever was found: a missing Netscape 6 or unfinished change
// prints as null and an empty list as [], so scripts need not test whether a name exists.
void PrintStatusJson(const Status& status) {
    std::printf("{\n  \"schemaVersion\": %d,\n", kJsonSchemaVersion);
    std::printf("  \"internetExplorer\": {\"usesPlugin\": %s, \"newerPluginRegistered\": %s},\n",
                Json(status.iexplorerUsesPlugin), Json(status.newerPluginRegistered));
    if (status.netscape6Found) {
        std::printf("  \"netscape6\": {\"pluginFolder\": %s, \"holdsThisRelease\": %s},\n",
                    Json(status.netscape6.folder).c_str(), Json(status.netscape6.holdsThisRelease));
    } else {
        std::printf("  \"netscape6\": null,\n");
    }
    std::printf("  \"gecko\": [");
    const char* separator = "";
    for (const FolderState& folder : status.gecko) {
        std::printf("%s\n    {\"pluginFolder\": %s, \"holdsThisRelease\": %s}", separator,
                    Json(folder.folder).c_str(), Json(folder.holdsThisRelease));
        separator = ",";
    }
    std::printf("%s],\n", status.gecko.empty() ? "" : "\n  ");
    std::printf("  \"systemTray\": {\"iconShown\": %s},\n", Json(status.trayIconShown));
    PrintJsonInstallations("runtimes", status.runtimes, ",");
    PrintJsonInstallations("developmentKits", status.kits, ",");
    // This is the last member, so neither branch ends with a comma. One added after it needs a
    // comma in both.
    if (status.unfinishedChange) {
        std::printf("  \"unfinishedChange\": {\"journal\": %s, \"records\": %lu}\n",
                    Json(status.journal).c_str(),
                    static_cast<unsigned long>(status.journalRecords));
    } else {
        std::printf("  \"unfinishedChange\": null\n");
    }
    std::printf("}\n");
}

} // namespace cordctl
