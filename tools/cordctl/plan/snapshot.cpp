// Registry and folder snapshots, and the changes between two of them.
#include "plan/snapshot.h"

#include <algorithm>
#include <deque>
#include <map>

#include "cli/text.h"
#include "common/owner.h"
#include "common/text.h"
#include "plan/scratch_paths.h"
#include "settings/settings.h"

namespace cordctl {
namespace {

// Reads registry trees and folders into in-memory lists and works out the edits that lead from one
// list to a later one. AddRegistryTree walks a key depth first and stores what ReadRegistryKey
// gathers for each key it can open; TakeFolderSnapshot lists one folder through ForEachEntry and
// hashes its files. DiffRegistry relies on that walk order, in which a key is directly followed by
// its whole subtree, and on last-write times to order its edits. DiffFolders pairs folders by
// their index in the two lists, so both must be taken in the same order.
bool IsSkipped(const std::wstring& path, const std::vector<std::wstring>& skip) {
    for (const std::wstring& skipped : skip) {
        if (SameName(path, skipped)) {
            return true;
        }
    }
    return false;
}

// The values of key, in the registry's order; names and data sized from RegQueryInfoKeyW.
void ReadValues(HKEY key, DWORD maxName, DWORD maxData, std::vector<RegistryValue>& values) {
    // The longest name length from RegQueryInfoKeyW leaves out the terminator, which RegEnumValueW
    // needs room for.
    std::wstring name(maxName + 1, L'\0');
    std::string data(maxData, '\0');
    for (DWORD index = 0;; ++index) {
        // Both sizes go in as capacities and come back as lengths, so they are set again before
        // each call.
        DWORD nameSize = maxName + 1;
        DWORD dataSize = maxData;
        DWORD type = REG_NONE;
        const LONG result = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (result == ERROR_MORE_DATA) {
            // Grown since RegQueryInfoKeyW: read this index again with room for it.
            maxName = std::max<DWORD>(maxName * 2, 256);
            // Doubling guarantees progress even when dataSize reports nothing larger: with 100
            // bytes of room and 350 reported the next try has 350, with 100 reported it has 200.
            maxData = std::max<DWORD>(dataSize, maxData * 2);
            name.assign(maxName + 1, L'\0');
            data.assign(maxData, '\0');
            // The loop's ++index cancels this, even at index 0, where the unsigned value wraps to
            // its maximum and back.
            --index;
            continue;
        }
        if (result != ERROR_SUCCESS) {
            return;
        }
        values.push_back({name.substr(0, nameSize), type, data.substr(0, dataSize)});
    }
}

} // namespace

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
ULONGLONG TimeNumber(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Characters are narrowed to single bytes for the table lookup. Without the range check U+0148
// would shrink to 0x48, an 'H', and a null would end the text early at c_str(). The inner lookup
// turns the name into a root handle, the outer one turns that handle into its table entry.
const cordreg::PredefinedRoot* ShownRoot(const std::wstring& name) {
    std::string ascii;
    for (const wchar_t c : name) {
        // No root's name has any other character: nothing may stand for one in the code page.
        if (c == L'\0' || c > 0x7F) {
            return nullptr;
        }
        ascii += static_cast<char>(c);
    }
    return cordreg::FindPredefinedRoot(cordreg::FindPredefinedRoot(ascii.c_str()));
}

// root must be a handle the predefined-root table knows, because its entry is used without a null
// check. An empty path leaves the root's name with a trailing backslash.
std::wstring ShownPath(HKEY root, const std::wstring& path) {
    return Widen(cordreg::FindPredefinedRoot(root)->shortName) + L"\\" + path;
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256]; // the longest key name, 255 characters, and its terminator
    for (DWORD index = 0;; ++index) {
        DWORD size = 256;
        if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return names;
        }
        names.push_back(name);
    }
}

std::string ReadKeySecurity(HKEY key) {
    DWORD size = 0;
    // With no buffer this call only reports the size needed, so its own result is ignored; a size
    // still 0 means there is nothing to fetch.
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::string security(size, '\0');
    if (size == 0 || RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, security.data(), &size) !=
                         ERROR_SUCCESS) {
        return std::string();
    }
    return security;
}

RegistryKey ReadRegistryKey(HKEY key, const std::wstring& shownPath, bool withSecurity) {
    RegistryKey entry;
    entry.path = shownPath;
    DWORD maxName = 0;
    DWORD maxData = 0;
    FILETIME lastWrite = {};
    // The maxima are only a first guess, as ReadValues enlarges its buffers when a value outgrows
    // them. If the query fails, lastWrite stays 0 and the values are still tried.
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, &lastWrite) == ERROR_SUCCESS) {
        entry.lastWrite = TimeNumber(lastWrite);
    }
    ReadValues(key, maxName, maxData, entry.values);
    if (withSecurity) {
        entry.security = ReadKeySecurity(key);
    }
    return entry;
}

void AddRegistryTree(RegistrySnapshot& snapshot, HKEY key, const std::wstring& shownPath,
                     const std::vector<std::wstring>& skip, bool withSecurity) {
    // Tested before anything is added, so a skipped starting key leaves snapshot as it was.
    if (IsSkipped(shownPath, skip)) {
        return;
    }
    auto visit = [&](HKEY handle, const std::wstring& path) {
        snapshot.push_back(ReadRegistryKey(handle, path, withSecurity));
    };
    // Depth first with the levels on the heap: a hostile tree may be deeper than the stack.
    struct Level {
        cordreg::KeyHolder owned; // empty for the starting key, which the caller owns
        HKEY handle = nullptr;
        std::wstring path;
        DWORD next = 0; // the next subkey index to visit
    };
    std::deque<Level> levels;
    visit(key, shownPath);
    levels.emplace_back();
    levels.back().handle = key;
    levels.back().path = shownPath;
    while (!levels.empty()) {
        Level& level = levels.back();
        wchar_t name[256]; // the longest key name, 255 characters, and its terminator
        DWORD size = 256;
        // next advances whatever becomes of this subkey, so one that is skipped or refused below
        // is not met again.
        if (RegEnumKeyExW(level.handle, level.next++, name, &size, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            // Running out of subkeys ends the level. Popping it gives up the key it owns and lets
            // the parent resume at its own next index; level refers to the popped element and must
            // not be used afterwards.
            levels.pop_back();
            continue;
        }
        const std::wstring path = level.path + L"\\" + name;
        // No level is pushed for a skipped key, which is what leaves out everything below it.
        if (IsSkipped(path, skip)) {
            continue;
        }
        cordreg::KeyHolder child;
        if (child.Open(level.handle, name, KEY_READ) != ERROR_SUCCESS) {
            // Listed, so that a copy carries the refusal too, but nothing below it is known.
            RegistryKey refused;
            refused.path = path;
            refused.readable = false;
            // A key that refuses KEY_READ may still grant READ_CONTROL, which is enough to fetch
            // its DACL.
            if (withSecurity && child.Open(level.handle, name, READ_CONTROL) == ERROR_SUCCESS) {
                refused.security = ReadKeySecurity(child.Get());
            }
            snapshot.push_back(std::move(refused));
            continue;
        }
        // Recorded before its level is pushed, so a key precedes its subkeys in the snapshot.
        visit(child.Get(), path);
        levels.emplace_back();
        // Copied while child still owns the key: Release then hands ownership to the level, which
        // keeps the handle open while its subkeys are enumerated.
        levels.back().handle = child.Get();
        levels.back().owned.Reset(child.Release());
        levels.back().path = path;
    }
}

namespace {

// Answers 0 for a file that cannot be opened, while an empty file yields kFnvBasis. Sharing write
// access lets the open succeed although another process is writing to the file.
uint64_t HashFile(const std::wstring& path) {
    const cordreg::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 0;
    }
    // FNV-1a: enough to tell a replaced file from the one that was there.
    uint64_t hash = cordreg::kFnvBasis;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
        for (DWORD i = 0; i < read; ++i) {
            // The cast makes a byte of 0xF0 enter the hash as 240 and not, where char is signed,
            // as -16.
            hash = cordreg::FnvStep(hash, static_cast<unsigned char>(buffer[i]));
        }
    }
    return hash;
}

} // namespace

void ForEachEntry(const std::wstring& folder,
                  const std::function<bool(const WIN32_FIND_DATAW& entry)>& visit) {
    WIN32_FIND_DATAW found;
    // The folders a plan copies may be longer than the wide calls take without the prefix.
    const cordreg::UniqueFind search(FindFirstFileW(LongPath(folder + L"*").c_str(), &found));
    if (!search) {
        return;
    }
    // FindFirstFileW has already delivered the first entry, so it is visited before FindNextFileW
    // is asked for another.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && !visit(found)) {
            return;
        }
    } while (FindNextFileW(search.Get(), &found));
}

FolderSnapshot TakeFolderSnapshot(const std::wstring& actualFolder,
                                  const std::wstring& shownFolder) {
    FolderSnapshot snapshot;
    snapshot.folder = shownFolder;
    // A folder may be longer than the wide calls take without the prefix.
    const std::wstring folder = LongPath(FullPath(actualFolder));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out separately.
    snapshot.exists =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!snapshot.exists) {
        return snapshot;
    }
    // ForEachEntry adds the long-path prefix itself, so it gets the plain full path and not
    // folder, which may already carry it.
    ForEachEntry(FullPath(actualFolder), [&](const WIN32_FIND_DATAW& found) {
        FileState file;
        file.name = found.cFileName;
        file.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        file.size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        file.lastWrite = TimeNumber(found.ftLastWriteTime);
        file.hash = file.directory ? 0 : HashFile(folder + file.name);
        snapshot.files.push_back(std::move(file));
        return true;
    });
    // The file system's order is not guaranteed to be by name, and DiffFolders reports files in
    // the order they stand here.
    std::sort(
        snapshot.files.begin(), snapshot.files.end(),
        [](const FileState& a, const FileState& b) { return FoldCase(a.name) < FoldCase(b.name); });
    return snapshot;
}

namespace {

bool SameValue(const RegistryValue& a, const RegistryValue& b) {
    return a.type == b.type && a.data == b.data;
}

const RegistryValue* FindValue(const RegistryKey& key, const std::wstring& name) {
    for (const RegistryValue& value : key.values) {
        if (SameName(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

using PathIndex = std::map<std::wstring, size_t>;

// Maps each folded path to its position in the snapshot; if two paths fold alike, emplace keeps
// the first.
PathIndex IndexPaths(const RegistrySnapshot& snapshot) {
    PathIndex index;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        index.emplace(FoldCase(snapshot[i].path), i);
    }
    return index;
}

const size_t kNowhere = static_cast<size_t>(-1);

size_t Lookup(const PathIndex& index, const std::wstring& path) {
    const auto found = index.find(FoldCase(path));
    return found == index.end() ? kNowhere : found->second;
}

// An edit with its sort keys, compared in the order time, position, rank, sequence. For one key at
// one time, its creation sorts before its deleted subkeys and those before its values.
struct Ordered {
    ULONGLONG time;
    size_t position; // of the key in the after walk
    int rank;        // within one key: its creation, then its deleted subkeys, then its values
    size_t sequence; // the order of discovery, last
    Edit change;
};

} // namespace

// The walk over after finds created keys and changed values, the walk over before finds deleted
// keys; the final sort merges both. Values carry no time of their own, so each value edit takes
// its key's last-write time.
std::vector<Edit> DiffRegistry(const RegistrySnapshot& before, const RegistrySnapshot& after) {
    const PathIndex beforeIndex = IndexPaths(before);
    const PathIndex afterIndex = IndexPaths(after);
    std::vector<Ordered> changes;
    auto add = [&](ULONGLONG time, size_t position, int rank, Edit change) {
        // The size is read before the push, so the sequence numbers run 0, 1, 2 and no two edits
        // tie.
        changes.push_back({time, position, rank, changes.size(), std::move(change)});
    };
    for (size_t i = 0; i < after.size(); ++i) {
        const RegistryKey& key = after[i];
        const size_t old = Lookup(beforeIndex, key.path);
        if (old == kNowhere) {
            // Created: as early as the first change anywhere below it, which follows it in the
            // walk.
            ULONGLONG first = key.lastWrite;
            // A key written to after its child was made has the later time. With the key at 20 and
            // its child at 12, the creation is dated 12; the child's creation ties on time and
            // follows by position, while the key's own values stay at 20.
            for (size_t j = i + 1; j < after.size() && IsAtOrBelow(after[j].path, key.path); ++j) {
                first = std::min(first, after[j].lastWrite);
            }
            Edit created;
            created.kind = EditKind::CreateKey;
            created.path = key.path;
            add(first, i, 0, created);
        }
        // An unreadable key has an empty value list that says nothing about its contents;
        // comparing it would report values as set or deleted that merely could not be seen.
        if (!key.readable || (old != kNowhere && !before[old].readable)) {
            continue;
        }
        for (const RegistryValue& value : key.values) {
            const RegistryValue* previous =
                old == kNowhere ? nullptr : FindValue(before[old], value.name);
            if (previous != nullptr && SameValue(*previous, value)) {
                continue;
            }
            Edit set;
            set.kind = EditKind::SetValue;
            set.path = key.path;
            set.value = value;
            set.had = previous != nullptr;
            if (previous != nullptr) {
                set.was = *previous;
            }
            add(key.lastWrite, i, 2, set);
        }
        if (old == kNowhere) {
            continue;
        }
        // The reverse check, for values that only the earlier state has. It runs after the loop
        // above, so among one key's value edits the deletions come last.
        for (const RegistryValue& value : before[old].values) {
            if (FindValue(key, value.name) != nullptr) {
                continue;
            }
            Edit deleted;
            deleted.kind = EditKind::DeleteValue;
            deleted.path = key.path;
            deleted.value.name = value.name;
            deleted.had = true;
            deleted.was = value;
            add(key.lastWrite, i, 2, deleted);
        }
    }
    for (const RegistryKey& key : before) {
        if (Lookup(afterIndex, key.path) != kNowhere) {
            continue;
        }
        const size_t parent = Lookup(afterIndex, ParentOf(key.path));
        if (parent == kNowhere) {
            continue; // below a deleted key: that key's change covers it
        }
        Edit deleted;
        deleted.kind = EditKind::DeleteKey;
        deleted.path = key.path;
        // A deleted key has no time or position in after. Its parent supplies both, since removing
        // a subkey updates the parent's last-write time.
        add(after[parent].lastWrite, parent, 1, deleted);
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Ordered& a, const Ordered& b) {
        if (a.time != b.time) {
            return a.time < b.time;
        }
        if (a.position != b.position) {
            return a.position < b.position;
        }
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        return a.sequence < b.sequence;
    });
    std::vector<Edit> ordered;
    for (Ordered& change : changes) {
        ordered.push_back(std::move(change.change));
    }
    return ordered;
}

std::vector<Edit> DiffFolders(const std::vector<FolderSnapshot>& before,
                              const std::vector<FolderSnapshot>& after,
                              const std::wstring& sourceFolder) {
    std::vector<Edit> changes;
    // Folders are matched by index alone, and entries beyond the shorter list are not compared.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        auto find = [](const FolderSnapshot& folder, const std::wstring& name) -> const FileState* {
            for (const FileState& file : folder.files) {
                if (SameName(file.name, name)) {
                    return &file;
                }
            }
            return nullptr;
        };
        for (const FileState& file : before[i].files) {
            if (find(after[i], file.name) == nullptr) {
                Edit deleted;
                deleted.kind = EditKind::DeleteFile;
                deleted.path = before[i].folder + file.name;
                changes.push_back(deleted);
            }
        }
        for (const FileState& file : after[i].files) {
            const FileState* previous = find(before[i], file.name);
            // The hash catches a file whose content changed while its size and time stayed the
            // same.
            if (previous != nullptr && previous->size == file.size &&
                previous->lastWrite == file.lastWrite && previous->hash == file.hash &&
                previous->directory == file.directory) {
                continue;
            }
            Edit copied;
            copied.kind = EditKind::CopyFile;
            copied.path = after[i].folder + file.name;
            copied.replaces = previous != nullptr;
            // With an empty sourceFolder the bare file name would be looked up in the current
            // directory. When nothing of that name is found, source stays empty, meaning unknown.
            if (!sourceFolder.empty() &&
                GetFileAttributesW((sourceFolder + file.name).c_str()) != INVALID_FILE_ATTRIBUTES) {
                copied.source = sourceFolder + file.name;
            }
            changes.push_back(copied);
        }
    }
    return changes;
}

} // namespace cordctl
