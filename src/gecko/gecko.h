// Netscape 6 and Gecko activation: plug-in folders, the plug-in's files in them, this release.
#pragma once

#include "common/plugin_constants.h"

#include <windows.h>
#include <cstddef>
#include <string>

#include "common/owner.h"

namespace cordreg {

// Every folder path and every path built from one: at most 1023 characters and the terminator.
inline constexpr size_t kFolderPathSize = 1024;

// The file whose version resource tells which release a folder holds, and that release's text.
inline constexpr char kVersionCheckedFile[] = "NPDrel610.dll";
inline constexpr char kProductVersionEntry[] = "\\StringFileInfo\\040904e4\\ProductVersion";
inline constexpr char kCurrentProductVersion[] = "1, 4, 1, 0";

// Where the folders are named: Netscape 6's key names its current version, whose "Main" subkey
// holds the install directory; each Mozilla subkey's "Extensions" holds its plug-in folder.
inline constexpr char kCurrentVersionValue[] = "CurrentVersion";
inline constexpr DWORD kCurrentVersionSize = 256;
inline constexpr char kMainKey[] = "Main";
inline constexpr char kInstallDirectoryValue[] = "Install Directory";
inline constexpr char kExtensionsKey[] = "Extensions";
inline constexpr char kPluginsValue[] = "Plugins";

// Appended to Netscape 6's install directory as it stands, without a separator in between.
inline constexpr char kNetscape6PluginsSuffix[] = "plugins\\";

// One Gecko plug-in folder; folder ends with a backslash. Allocated with new, freed with delete.
struct PluginFolderNode {
    char folder[kFolderPathSize];
    PluginFolderNode* next;
};

// Deletes every node of the list that starts at head.
void FreePluginFolderList(PluginFolderNode* head) noexcept;

// Owns a plug-in folder list for the length of one call and frees every node of it: Get() is the
// head, Address() the head in place for BuildGeckoPluginFolderList to add to.
using UniquePluginFolderList = Owner<NullHandleTraits<PluginFolderNode*, FreePluginFolderList>>;

// Netscape 6's "Install Directory" into installDir (empty on failure); true when it was read and is
// an absolute folder path (IsAbsoluteFolderText).
bool FindNetscape6InstallDir(char (&installDir)[kFolderPathSize]) noexcept;

// Netscape 6's plug-in folder: the install directory followed directly by "plugins\". False (and an
// empty folder) when there is no install directory or the folder would not fit the buffer.
bool FindNetscape6PluginFolder(char (&folder)[kFolderPathSize]) noexcept;

// Adds the plug-in folder of every Mozilla subkey (other than Netscape 6's) to the list, at the
// head, skipping folders already listed (letter case aside), "Plugins" values that are no absolute
// folder path (IsAbsoluteFolderText) and those that with the appended backslash would not fit a
// node. False when a node could not be allocated: the walk stops there and the list holds what
// was added before; else true.
bool BuildGeckoPluginFolderList(PluginFolderNode** head) noexcept;

// True when file lies directly in Netscape 6's plug-in folder or a Gecko browser's, both as
// GetFullPathNameW spells them (as a change records the files it writes there), letter case
// aside: the change journal's test of the plug-in files its records may name.
bool IsInPluginFolder(const std::wstring& file) noexcept;

// True when folder holds "NPDrel610.dll" whose product version is "1, 4, 1, 0".
bool IsCurrentPluginInFolder(const char* folder) noexcept;

// True when every file of the three families in folder was deleted (also when none was there).
bool DeletePluginFiles(const char* folder) noexcept;

// The runtime's "bin" folder, where the plug-in's files come from: "JavaHome" of the plug-in
// settings key followed by "\bin\". True when "JavaHome" was read, is an absolute folder path
// (IsAbsoluteFolderText) and the folder fits the buffer; else false and an empty source.
bool FindPluginSourceFolder(char (&source)[kFolderPathSize]) noexcept;

// True when folder holds at least one file of the three families.
bool HoldsPluginFiles(const char* folder) noexcept;

// True when both texts name the same folder: their full paths are equal without regard to letter
// case and to trailing backslashes. False when either has no full path that fits the buffer.
bool IsSameFolder(const char* folder, const char* other) noexcept;

// True when every file of the three families in source was copied into folder (also when none was
// there), overwriting what is there; false at the first copy that fails.
bool CopyPluginFiles(const char* source, const char* folder) noexcept;

// The bodies of the Netscape 6 and Gecko exports; those that change run each as one change.
bool IsNetscape6Default();
bool MakeNetscape6Default();
bool UnmakeNetscape6Default();
bool MakeGeckoDefault();
bool UnmakeGeckoDefault();

} // namespace cordreg
