// Registry trees and folders as they stand, and the changes that lead from one picture to another.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "registry/predefined_roots.h"

namespace cordctl {

// A file time as one number, as snapshots keep times.
ULONGLONG TimeNumber(const FILETIME& time);
// The predefined root that the first level of a shown path names ("HKLM", letter case aside, or
// regedit's "HKEY_LOCAL_MACHINE"), from the registry floor's table; null for any other name.
const cordreg::PredefinedRoot* ShownRoot(const std::wstring& name);
// The shown path of the key path below root: "HKLM\SOFTWARE\..." of HKEY_LOCAL_MACHINE and
// "SOFTWARE\...".
std::wstring ShownPath(HKEY root, const std::wstring& path);

struct RegistryValue {
    std::wstring name; // empty: the key's default value
    DWORD type = REG_NONE;
    std::string data; // the bytes RegQueryValueExW hands back
};

struct RegistryKey {
    std::wstring path; // as shown, "HKLM\SOFTWARE\..."
    ULONGLONG lastWrite = 0;
    std::vector<RegistryValue> values; // in the order the registry lists them
    bool readable = true; // false: a key whose DACL refuses reading, listed without contents
    std::string security; // the DACL, self-relative, when the snapshot was asked for it
};

// Keys in walk order: every key after its parent, the subkeys in the registry's order.
using RegistrySnapshot = std::vector<RegistryKey>;

// Adds key (shown as shownPath) with everything below it. A subkey that may not be read is listed
// without contents; subtrees whose shown path is listed in skip are left out with all they hold.
// withSecurity: every key's DACL is read as well.
void AddRegistryTree(RegistrySnapshot& snapshot, HKEY key, const std::wstring& shownPath,
                     const std::vector<std::wstring>& skip = {}, bool withSecurity = false);
// The names of key's subkeys in the registry's order, all read first: a caller may then delete
// or open them without upsetting the enumeration.
std::vector<std::wstring> SubkeyNames(HKEY key);
// One key's values (and DACL when asked for), not its subkeys.
RegistryKey ReadRegistryKey(HKEY key, const std::wstring& shownPath, bool withSecurity);
// The DACL of key, self-relative; empty when it cannot be read.
std::string ReadKeySecurity(HKEY key);

struct FileState {
    std::wstring name;
    bool directory = false;
    ULONGLONG size = 0;
    ULONGLONG lastWrite = 0;
    uint64_t hash = 0; // of the content; 0 for folders
};

struct FolderSnapshot {
    std::wstring folder; // as shown, ends with a backslash
    bool exists = false;
    std::vector<FileState> files; // the folder's own entries, not those of its subfolders
};

// Calls visit with each entry of folder (a path ending with a backslash) but "." and "..", in the
// order the file system lists them, until visit answers false.
void ForEachEntry(const std::wstring& folder,
                  const std::function<bool(const WIN32_FIND_DATAW& entry)>& visit);

// The entries of actualFolder (a path ending with a backslash), shown as shownFolder.
FolderSnapshot TakeFolderSnapshot(const std::wstring& actualFolder,
                                  const std::wstring& shownFolder);

enum class EditKind { CreateKey, DeleteKey, SetValue, DeleteValue, DeleteFile, CopyFile };

struct Edit {
    EditKind kind = EditKind::CreateKey;
    std::wstring path;     // the key or the file
    RegistryValue value;   // SetValue: the value now; DeleteValue: its name
    bool had = false;      // SetValue and DeleteValue: whether a value was there before
    RegistryValue was;     // that value
    std::wstring source;   // CopyFile: the file copied, empty when not known
    bool replaces = false; // CopyFile: a file of that name was there before
};

// Registry changes ordered as they were made: by the keys' last-write times, which every
// creation, write and deletion of a value or subkey sets on the key it changes (deleting a key
// sets its parent's), ties and parents before children in walk order. A deleted key is one
// change with everything below it; a created key is a change followed by what was set in it.
std::vector<Edit> DiffRegistry(const RegistrySnapshot& before, const RegistrySnapshot& after);

// File changes, folder by folder in the order given (before and after list the same folders):
// the files gone first, then the files copied in, each group by name. A file whose size, time or
// content changed was replaced by a copy. sourceFolder (ending with a backslash, may be
// empty) is where the copies come from when a file of the same name is there.
std::vector<Edit> DiffFolders(const std::vector<FolderSnapshot>& before,
                              const std::vector<FolderSnapshot>& after,
                              const std::wstring& sourceFolder);

} // namespace cordctl
