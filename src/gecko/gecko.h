// Netscape 6 and Gecko activation: plug-in folders, the plug-in's files in them, this release.
#pragma once

#include <windows.h>
#include <cstddef>

namespace cordreg {

// Every folder path and every path built from one: at most 1023 characters and the terminator.
inline constexpr size_t kFolderPathSize = 1024;

// The three families of the plug-in's browser files, searched in this order.
inline constexpr size_t kPluginFilePatternCount = 3;
inline constexpr size_t kPluginFilePatternSize = 15;
extern const char PluginFilePatterns[kPluginFilePatternCount][kPluginFilePatternSize];

// The file whose version resource tells which release a folder holds, and that release's text.
inline constexpr char kVersionCheckedFile[] = "NPDrel610.dll";
inline constexpr char kProductVersionEntry[] = "\\StringFileInfo\\040904e4\\ProductVersion";
inline constexpr char kCurrentProductVersion[] = "1, 4, 1, 0";

// Appended to Netscape 6's install directory as it stands, without a separator in between.
inline constexpr char kNetscape6PluginsSuffix[] = "plugins\\";

// One Gecko plug-in folder; folder ends with a backslash. Allocated with new, freed with delete.
struct PluginFolderNode {
    char folder[kFolderPathSize];
    PluginFolderNode* next;
};

// Deletes every node of the list and leaves head null.
void FreePluginFolderList(PluginFolderNode*& head) noexcept;

// Owns a plug-in folder list for the length of one call and frees every node of it.
class PluginFolderList {
public:
    PluginFolderList() = default;
    ~PluginFolderList() { FreePluginFolderList(head_); }
    PluginFolderList(const PluginFolderList&) = delete;
    PluginFolderList& operator=(const PluginFolderList&) = delete;

    // The head, for BuildGeckoPluginFolderList to add to.
    PluginFolderNode** HeadSlot() { return &head_; }
    const PluginFolderNode* Head() const { return head_; }

private:
    PluginFolderNode* head_ = nullptr;
};

// Netscape 6's "Install Directory" into installDir (empty on failure); 1 when it was read.
int FindNetscape6InstallDir(char (&installDir)[kFolderPathSize]) noexcept;

// Netscape 6's plug-in folder: the install directory followed directly by "plugins\". 0 (and an
// empty folder) when there is no install directory or the folder would not fit the buffer.
int FindNetscape6PluginFolder(char (&folder)[kFolderPathSize]) noexcept;

// Adds the plug-in folder of every Mozilla subkey (other than Netscape 6's) to the list, at the
// head, skipping folders already listed (letter case aside) and "Plugins" values that with the
// appended backslash would not fit a node. Returns 0 when a node could not be allocated: the walk
// stops there and the list holds what was added before; else 1.
int BuildGeckoPluginFolderList(PluginFolderNode** head) noexcept;

// 1 when folder holds "NPDrel610.dll" whose product version is "1, 4, 1, 0", else 0.
int IsCurrentPluginInFolder(const char* folder) noexcept;

// 1 when every file of the three families in folder was deleted (also when none was there).
int DeletePluginFiles(const char* folder) noexcept;

// 1 when every file of the three families in the runtime's "bin" folder was copied into folder
// (also when none was there); 0 without a readable "JavaHome".
int CopyPluginFiles(const char* folder) noexcept;

} // namespace cordreg
