// The runs of a change, over the registry trees and folders the export reads and writes.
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
#include "cli/text.h"
#include "footprint/footprint.h"

namespace cordctl {
namespace {

// What an export reads and writes, from the footprint table: the plan copies it, --verbose
// compares it. A tree below another of the same export is copied and compared with that one. The
// plan sees a write outside them too (it compares the whole scratch copy); a read outside them
// finds nothing.
struct EditScope {
    std::vector<RegistryTree> trees;
    FolderKind folders = FolderKind::kNone;
};

// Whether inner lies below outer; the table spells every path of a root alike.
bool IsInside(const cordreg::footprint::Tree& inner, const cordreg::footprint::Tree& outer) {
    const size_t length = std::strlen(outer.path);
    return inner.root == outer.root && std::strncmp(inner.path, outer.path, length) == 0 &&
           inner.path[length] == '\\';
}

bool FindScope(const char* exportName, EditScope* scope) {
    const cordreg::footprint::Export* entry = cordreg::footprint::Find(exportName);
    if (entry == nullptr) {
        return false;
    }
    for (const cordreg::footprint::Tree& tree : *entry) {
        bool inside = false;
        for (const cordreg::footprint::Tree& other : *entry) {
            inside = inside || IsInside(tree, other);
        }
        if (!inside) {
            scope->trees.push_back({tree.root, Widen(tree.path)});
        }
    }
    scope->folders = entry->folders;
    return true;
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
    {
        // What make reports about the folders names the real ones.
        const MessageRespelling respelled(
            [&overlay](const std::string& text) { return Narrow(overlay.Unspell(Widen(text))); });
        if (quiet) {
            SilencedStderr silenced;
            plan.code = make();
        } else {
            plan.code = make();
        }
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
    EditScope scope;
    // Loaded before any root is mapped, so that nothing the loader reads comes from the copy.
    if (!FindScope(exportName, &scope) || library.Find(exportName) == nullptr) {
        return kExitNoLibrary;
    }
    if (invocation.planning) {
        Plan plan;
        if (!MakePlan(scope, make, false, plan)) {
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
        if (!MakePlan(scope, make, true, plan)) {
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
    const RegistrySnapshot before = SnapshotTrees(scope.trees);
    const std::vector<PluginFolder> folders = FindPluginFolders(scope.folders);
    const std::vector<FolderSnapshot> beforeFolders = SnapshotFolders(folders);
    const int code = make();
    std::vector<Edit> changes = DiffRegistry(before, SnapshotTrees(scope.trees));
    const std::vector<Edit> files =
        DiffFolders(beforeFolders, SnapshotFolders(folders), PluginSourceFolder());
    changes.insert(changes.end(), files.begin(), files.end());
    PrintEditLines(stdout, changes);
    return code;
}

} // namespace cordctl
