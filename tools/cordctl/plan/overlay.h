// A scratch copy of what an operation reads, which the operation then runs against in this
// process: the installer-harvesting technique, with cordreg.dll's own code doing the work.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "footprint/footprint.h"
#include "plan/scratch_paths.h"
#include "plan/snapshot.h"

namespace cordctl {

// A registry subtree an operation reads or writes: a predefined root and a path below it.
struct RegistryTree {
    HKEY root;
    std::wstring path;
};

// Which plug-in folders an operation works on, as the footprint table names them.
using FolderKind = cordreg::footprint::Folders;

// A plug-in folder as the library finds it: Netscape 6's, or the Gecko browsers' in the order it
// walks them. shown is the path as the library builds it.
struct PluginFolder {
    std::wstring shown;
    std::wstring actual; // where it is read from: the folder itself, or its scratch copy
};
std::vector<PluginFolder> FindPluginFolders(FolderKind kind);
// The runtime's "bin" folder the plug-in files are copied from, ending with a backslash; empty
// without a readable "JavaHome".
std::wstring PluginSourceFolder();

// The trees as they stand in the real registry, shown under their roots' short names.
RegistrySnapshot SnapshotTrees(const std::vector<RegistryTree>& trees);
std::vector<FolderSnapshot> SnapshotFolders(const std::vector<PluginFolder>& folders);

// Whether name is one that a plan gives its scratch key and folder: "<pid>-<tick>", two decimal
// numbers of at most ten digits. The clean-up of stale copies removes nothing else: the names
// below the scratch parent key can be written by any process of the user.
bool IsScratchName(const std::wstring& name);

// While it lives: a scratch key below the real HKCU\Software\Cordane plan holding copies of the
// trees (with their ancestors' values and every key's DACL) and a scratch folder holding copies
// of the plug-in folders, to which the copied registry points. Map() points this process's
// predefined roots at the copy. Destruction unmaps and removes both.
class Overlay {
public:
    Overlay();
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // False with the reason in error; the overlay is then unusable.
    bool Build(const std::vector<RegistryTree>& trees, FolderKind folders, std::string& error);
    // Everything in the copy, shown under the real roots' names; HKCR as its own root.
    RegistrySnapshot SnapshotRegistry() const;
    // The copied plug-in folders, shown under their real paths.
    const std::vector<PluginFolder>& folders() const { return folders_; }
    // text with the scratch copies' paths replaced by the real folders' texts.
    std::wstring Unspell(const std::wstring& text) const { return paths_.Unspell(text); }

    bool Map(std::string& error);
    void Unmap();

private:
    bool CopyTree(const RegistryTree& tree, std::string& error);
    bool CopyFolders(FolderKind kind, std::string& error);
    // Points the copied registry at the copied folders (a folder left where it is has its own
    // path as its copy); source is the runtime's "bin" folder.
    bool RedirectNetscape6(std::string& error);
    bool RedirectGecko(const std::wstring& source, std::string& error);
    std::string ScratchPath(const char* belowHklm) const;
    void Remove();

    std::wstring key_;    // below the real HKCU
    std::wstring folder_; // ends with a backslash
    std::vector<PluginFolder> folders_;
    ScratchPaths paths_{std::wstring()}; // below folder_
    bool mapped_ = false;
};

} // namespace cordctl
