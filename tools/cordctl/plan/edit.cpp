// The registry trees and folders each export reads and writes, and the runs of a change.
#include "plan/edit.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plan/backup.h"
#include "plan/edit_output.h"
#include "plan/overlay.h"
#include "common/plugin_constants.h"
#include "cli/text.h"

namespace cordctl {
namespace {

// What an export reads and writes: the plan copies it, --verbose compares it. The plan sees a
// write outside it too (it compares the whole scratch copy); a read outside it finds nothing.
struct EditScope {
    const char* exportName;
    std::vector<RegistryTree> trees;
    FolderKind folders;
};

const std::vector<EditScope>& Scopes() {
    static const std::vector<EditScope> scopes = [] {
        const std::wstring orvane = L"SOFTWARE\\Orvane";
        const std::vector<RegistryTree> iexplorer = {
            {HKEY_LOCAL_MACHINE, orvane},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions"},
            {HKEY_CURRENT_USER, L"Software\\Microsoft\\Java VM"},
            {HKEY_CLASSES_ROOT, L"CLSID\\" + Widen(cordreg::kIExplorerAppletClsid)},
        };
        const std::vector<RegistryTree> browsers = {
            {HKEY_LOCAL_MACHINE, orvane},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Netscape"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Mozilla"},
        };
        // Type-library registration writes the library's key and one for each interface.
        const std::vector<RegistryTree> com = {
            {HKEY_CLASSES_ROOT, L"TypeLib"},
            {HKEY_CLASSES_ROOT, L"Interface"},
        };
        return std::vector<EditScope>{
            {"MakeJava2IExplorerDefault", iexplorer, FolderKind::None},
            {"UnmakeJava2IExplorerDefault", iexplorer, FolderKind::None},
            {"MakeJava2Netscape6Default", browsers, FolderKind::Netscape6},
            {"UnmakeJava2Netscape6Default", browsers, FolderKind::Netscape6},
            {"MakeJava2GeckoDefault", browsers, FolderKind::Gecko},
            {"UnmakeJava2GeckoDefault", browsers, FolderKind::Gecko},
            {"ShowSysTray", {{HKEY_LOCAL_MACHINE, orvane}}, FolderKind::None},
            {"DllRegisterServer", com, FolderKind::None},
            {"DllUnregisterServer", com, FolderKind::None},
        };
    }();
    return scopes;
}

const EditScope* FindScope(const char* exportName) {
    for (const EditScope& scope : Scopes()) {
        if (std::strcmp(scope.exportName, exportName) == 0) {
            return &scope;
        }
    }
    return nullptr;
}

// Sends stderr to NUL while it lives: the plan behind a backup must not report twice.
class SilencedStderr {
public:
    SilencedStderr() {
        std::fflush(stderr);
        saved_ = _dup(2);
        const int nul = _open("NUL", _O_WRONLY);
        if (saved_ >= 0 && nul >= 0) {
            _dup2(nul, 2);
        }
        if (nul >= 0) {
            _close(nul);
        }
    }
    ~SilencedStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            _dup2(saved_, 2);
            _close(saved_);
        }
    }
    SilencedStderr(const SilencedStderr&) = delete;
    SilencedStderr& operator=(const SilencedStderr&) = delete;

private:
    int saved_ = -1;
};

struct Plan {
    int code = kExitSuccess;
    RegistrySnapshot before;
    std::vector<Edit> changes;
};

// Runs make against the scratch copy; quiet: what make reports is not shown. False, with the
// reason on stderr, when the copy could not be made or mapped: then make did not run.
bool MakePlan(const EditScope& scope, const std::function<int()>& make, bool quiet, Plan& plan) {
    Overlay overlay;
    std::string error;
    if (!overlay.Build(scope.trees, scope.folders, error)) {
        std::fprintf(stderr, "cordctl: cannot plan: %s\n", error.c_str());
        return false;
    }
    plan.before = overlay.SnapshotRegistry();
    const std::vector<FolderSnapshot> folders = SnapshotFolders(overlay.folders());
    if (!overlay.Map(error)) {
        std::fprintf(stderr, "cordctl: cannot plan: %s\n", error.c_str());
        return false;
    }
    if (quiet) {
        SilencedStderr silenced;
        plan.code = make();
    } else {
        plan.code = make();
    }
    overlay.Unmap();
    plan.changes = DiffRegistry(plan.before, overlay.SnapshotRegistry());
    const std::vector<Edit> files =
        DiffFolders(folders, SnapshotFolders(overlay.folders()), PluginSourceFolder());
    plan.changes.insert(plan.changes.end(), files.begin(), files.end());
    return true;
}

std::string Words(const Invocation& invocation) {
    std::string words = invocation.verb != nullptr ? invocation.verb : "";
    for (const char* arg : invocation.args) {
        words += std::string(" ") + arg;
    }
    return words;
}

} // namespace

int RunEdit(Library& library, const Invocation& invocation, const char* exportName,
            const std::function<int()>& make) {
    const EditScope* scope = FindScope(exportName);
    // Loaded before any root is mapped, so that nothing the loader reads comes from the copy.
    if (scope == nullptr || library.Find(exportName) == nullptr) {
        return kExitNoLibrary;
    }
    if (invocation.planning) {
        Plan plan;
        if (!MakePlan(*scope, make, false, plan)) {
            return kExitRefused;
        }
        if (invocation.planJson) {
            PrintEditsJson(stdout, Words(invocation), plan.code, plan.changes);
        } else {
            PrintEditLines(stdout, plan.changes);
            if (plan.changes.empty()) {
                std::fprintf(stderr, "cordctl: %s would change nothing\n",
                             Words(invocation).c_str());
            }
        }
        return plan.code;
    }
    if (invocation.Has(kOptionBackup)) {
        Plan plan;
        std::string error;
        if (!MakePlan(*scope, make, true, plan)) {
            return kExitRefused;
        }
        if (!WriteBackup(Widen(invocation.backupFile), plan.before, plan.changes, error)) {
            std::fprintf(stderr, "cordctl: nothing changed: the backup failed: %s\n",
                         error.c_str());
            return kExitRefused;
        }
    }
    if (!invocation.Has(kOptionVerbose)) {
        return make();
    }
    const RegistrySnapshot before = SnapshotTrees(scope->trees);
    const std::vector<PluginFolder> folders = FindPluginFolders(scope->folders);
    const std::vector<FolderSnapshot> beforeFolders = SnapshotFolders(folders);
    const int code = make();
    std::vector<Edit> changes = DiffRegistry(before, SnapshotTrees(scope->trees));
    const std::vector<Edit> files =
        DiffFolders(beforeFolders, SnapshotFolders(folders), PluginSourceFolder());
    changes.insert(changes.end(), files.begin(), files.end());
    PrintEditLines(stdout, changes);
    return code;
}

} // namespace cordctl
