// Browser states and the reasons behind failed changes. The exports answer only 1 or 0; the
// reasons come from reading the same keys and folders the library reads, after the fact.
#include "verbs/explain.h"

#include "cli/cordctl.h"
#include "cli/text.h"
#include "common/owner.h"
#include "footprint/footprint.h"
#include "gecko/gecko.h"
#include "iexplorer/iexplorer.h"
#include "change/journal.h"
#include "common/plugin_constants.h"
#include "registry/predefined_roots.h"
#include "registry/registry_text.h"
#include "settings/settings.h"

namespace cordctl {
namespace {

// "the plug-in settings key HKLM\SOFTWARE\...", as the reasons name it.
std::string SettingsKey() {
    return std::string("the plug-in settings key ") +
           cordreg::FindPredefinedRoot(HKEY_LOCAL_MACHINE)->shortName + "\\" +
           cordreg::kPluginKeyPath.text;
}

// Why the plug-in settings key cannot be opened level by level with masks: that it does not
// exist (missing says what follows from that), or that it cannot be what refused says ("read",
// "opened for writing") and the system's text; empty when it opens.
std::string SettingsKeyRefusal(const REGSAM (&masks)[cordreg::kPluginKeyDepth], const char* missing,
                               const char* refused) {
    cordreg::PluginSettingsKey key;
    const LONG result = cordreg::OpenPluginSettingsKey(key, masks);
    if (result == ERROR_FILE_NOT_FOUND) {
        return SettingsKey() + " does not exist" + missing;
    }
    if (result != ERROR_SUCCESS) {
        return SettingsKey() + " cannot be " + refused + ": " +
               SystemText(static_cast<DWORD>(result));
    }
    return "";
}

constexpr char kNetscape6Key[] = "SOFTWARE\\Netscape\\Netscape 6";

// Why Netscape 6's install directory cannot be found, or empty when it is found.
std::string Netscape6Missing() {
    cordreg::KeyHolder netscape;
    char version[256];
    if (netscape.Open(HKEY_LOCAL_MACHINE, kNetscape6Key, KEY_READ) != ERROR_SUCCESS ||
        !cordreg::ReadRegistryText(netscape.Get(), "CurrentVersion", version, sizeof(version))) {
        return "Netscape 6 is not installed (no HKLM\\SOFTWARE\\Netscape\\Netscape 6\\"
               "CurrentVersion)";
    }
    char folder[cordreg::kFolderPathSize];
    if (cordreg::FindNetscape6PluginFolder(folder)) {
        return "";
    }
    return std::string("Netscape 6 is not installed properly (no \"Install Directory\" in "
                       "HKLM\\SOFTWARE\\Netscape\\Netscape 6\\") +
           version + "\\Main, or one too long)";
}

// Why the plug-in's files cannot be copied from the runtime, or empty when the runtime's "bin"
// folder holds some.
std::string SourceMissing() {
    const REGSAM read[cordreg::kPluginKeyDepth] = {KEY_READ, KEY_READ, KEY_READ, KEY_READ};
    const std::string refusal =
        SettingsKeyRefusal(read, ": it names the runtime whose files are copied", "read");
    if (!refusal.empty()) {
        return refusal;
    }
    char source[cordreg::kFolderPathSize];
    if (!cordreg::FindPluginSourceFolder(source)) {
        return SettingsKey() +
               " has no \"JavaHome\" (or one too long): it names the runtime whose files are "
               "copied";
    }
    if (!cordreg::HoldsPluginFiles(source)) {
        return std::string("the runtime's bin folder ") + source +
               " holds no plug-in files (NPQuiv*.dll, NPKVA*.dll, NPDrel*.dll)";
    }
    return "";
}

// Why the plug-in files in folder cannot be deleted or replaced, or empty when cordctl finds no
// reason (the copy may still have failed: a full disk, a file appearing in between).
std::string FolderFailure(const char* folder) {
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? "the folder does not exist"
                   : "the folder cannot be read: " + SystemText(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "the folder does not exist";
    }
    for (const char* pattern : cordreg::PluginFilePatterns) {
        const std::string search = std::string(folder) + pattern;
        WIN32_FIND_DATAA found;
        cordreg::UniqueFind find(FindFirstFileA(search.c_str(), &found));
        if (!find) {
            continue;
        }
        do {
            const std::string path = std::string(folder) + found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                return path + " is read-only";
            }
            // Opening for DELETE while sharing everything fails exactly when another process
            // holds the file without FILE_SHARE_DELETE, which is what makes DeleteFile fail.
            const cordreg::UniqueFile file(CreateFileA(
                path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, 0, nullptr));
            if (!file) {
                return "cannot delete " + path + ": " + SystemText(GetLastError());
            }
        } while (FindNextFileA(find.Get(), &found));
    }
    return "";
}

} // namespace

std::vector<std::string> ExplainIExplorer(bool make) {
    // The keys the scripts, the texts and Unmake write; the first that exists and refuses is why.
    const cordreg::footprint::Export* footprint = cordreg::footprint::Find(
        make ? "MakeJava2IExplorerDefault" : "UnmakeJava2IExplorerDefault");
    for (const cordreg::footprint::Tree& target : *footprint) {
        if (target.access != cordreg::footprint::Access::kWrite) {
            continue;
        }
        // A missing key is created by the change; one that exists but refuses writing is why.
        cordreg::KeyHolder key;
        const LONG result = key.Open(target.root, target.path, KEY_READ | KEY_WRITE);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            return {std::string(cordreg::FindPredefinedRoot(target.root)->shortName) + "\\" +
                    target.path +
                    " cannot be opened for writing: " + SystemText(static_cast<DWORD>(result))};
        }
    }
    return {std::string("Internet Explorer's settings could not be ") +
            (make ? "written" : "restored") + "; every key cordctl checked can be written"};
}

std::vector<std::string> ExplainNetscape6(bool make) {
    std::string why = Netscape6Missing();
    if (why.empty() && make) {
        why = SourceMissing();
    }
    if (why.empty()) {
        char folder[cordreg::kFolderPathSize];
        cordreg::FindNetscape6PluginFolder(folder);
        const std::string failure = FolderFailure(folder);
        why = std::string("Netscape 6's plug-in folder ") + folder + ": " +
              (failure.empty() ? "the plug-in files could not be replaced" : failure);
    }
    return {why};
}

std::vector<std::string> ExplainGecko(bool make) {
    const std::string source = make ? SourceMissing() : "";
    if (!source.empty()) {
        return {source};
    }
    // A failed change is undone in every folder, so each folder is asked for a reason of its own.
    cordreg::UniquePluginFolderList list;
    cordreg::BuildGeckoPluginFolderList(list.Address());
    std::vector<std::string> lines;
    for (const cordreg::PluginFolderNode* node = list.Get(); node != nullptr; node = node->next) {
        const std::string failure = FolderFailure(node->folder);
        if (!failure.empty()) {
            lines.push_back(std::string("Gecko plug-in folder ") + node->folder + ": " + failure);
        }
    }
    if (lines.empty()) {
        lines.push_back(std::string("a Gecko plug-in folder could not be ") +
                        (make ? "filled" : "emptied") +
                        "; cordctl finds no folder missing and no plug-in file read-only or in "
                        "use");
    }
    return lines;
}

Engine IExplorerEngine() {
    return cordreg::IsJava2IExplorerDefault() ? Engine::kPlugin : Engine::kOwn;
}

bool Netscape6Installed() {
    char folder[cordreg::kFolderPathSize];
    return cordreg::FindNetscape6PluginFolder(folder);
}

Engine GeckoEngine() {
    cordreg::UniquePluginFolderList list;
    cordreg::BuildGeckoPluginFolderList(list.Address());
    size_t folders = 0;
    size_t holding = 0;
    for (const cordreg::PluginFolderNode* node = list.Get(); node != nullptr; node = node->next) {
        ++folders;
        holding += cordreg::IsCurrentPluginInFolder(node->folder) ? 1 : 0;
    }
    return folders == 0         ? Engine::kNoBrowser
           : holding == folders ? Engine::kPlugin
           : holding == 0       ? Engine::kOwn
                                : Engine::kPartly;
}

std::string ExplainJournal() {
    std::wstring reason = cordreg::change::JournalTrouble();
    std::wstring file;
    size_t records = 0;
    if (reason.empty() && cordreg::change::FindUnfinishedChange(&file, &records)) {
        reason = L"an unfinished change is kept in " + file +
                 L"; cordctl recover undoes it, cordctl recover --discard sets it aside";
    }
    return Narrow(reason);
}

std::string ExplainSettingsKey() {
    // The levels and masks ShowSysTray reaches the key with.
    const REGSAM masks[cordreg::kPluginKeyDepth] = {KEY_READ, KEY_READ, KEY_READ,
                                                    KEY_READ | KEY_WRITE};
    const std::string refusal =
        SettingsKeyRefusal(masks, " (enable ie creates it)", "opened for writing");
    return refusal.empty() ? SettingsKey() + " could not be written" : refusal;
}

} // namespace cordctl
