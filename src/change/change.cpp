// The change layer: each call records what it replaces, then makes the platform call; a change
// that fails is undone from its last record back to its first.
#include "change/change.h"

#include "common/this_thread.h"

#include "change/journal.h"
#include "change/object_names.h"
#include "change/records.h"
#include "change/tree_record_internal.h"
#include "common/text.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace cordreg {
namespace change {
namespace {

// A key handle that the running change has seen, for as long as it is open: handle values are
// given out again as soon as a key is closed, so an entry lives from the open the layer made (or
// the first record that asked for the key's name) to KeyHolder::Close, through which the library
// closes every key it opens (Forget).
struct KnownKey {
    HKEY key = nullptr;
    // The object manager's name of the key; empty until it was asked or derived.
    std::wstring path;
    // While the name is not known: the open key it was reached from and the path below that
    // key, from which the name follows without asking; null when it must be asked.
    HKEY parent = nullptr;
    std::wstring below;
    // For a key reached from a root whose keys' names follow from their paths: the root (below
    // then being the path from it), so that the name, once asked, serves every later handle.
    HKEY root = nullptr;
    // The key did not exist when the change began (the change created it, or a key above it):
    // nothing written into it needs a record, since undoing its creation removes it whole.
    bool isNew = false;
    // A key below it is named by its name and the path below it. Not so in HKEY_CLASSES_ROOT,
    // whose keys are a view that Windows merges from the user's and the machine's classes: a
    // key opened there may live in either.
    bool derivable = false;
};

// The name of a path below a root, asked once within a change: the roots map to the same keys
// throughout it.
struct RootPath {
    HKEY root;
    std::wstring below;
    std::wstring path;
};

struct Change {
    Journal journal;
    bool failed = false;
    int depth = 0;
    std::vector<KnownKey> keys;
    std::vector<RootPath> rootPaths;
    // The predefined roots whose keys the change wrote, one bit each (HKEY_CLASSES_ROOT the
    // lowest): flushed before its commit.
    unsigned written = 0;
};
// The change that runs in the process, and its thread. Changes are serialized across processes
// and threads by the journal's lock, so one at a time runs here. (A thread_local would be
// libgcc's emulated TLS, whose first use on a thread allocates, and ends the process with abort
// when that allocation fails.)
std::atomic<Change*> g_running{nullptr};
std::atomic<void*> g_runningThread{nullptr}; // its environment block (NtCurrentTeb)

// The change that runs on this thread, if any.
[[gnu::noinline, gnu::pure]] Change* ThisThreadsChange() {
    return g_runningThread.load() == ThisThreadBlock() ? g_running.load() : nullptr;
}

[[gnu::always_inline]] inline void SetThisThreadsChange(Change* change) {
    g_running = change;
    g_runningThread = change != nullptr ? ThisThreadBlock() : nullptr;
}

void Forget(HKEY key) noexcept;

void Fail() {
    if (ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->failed = true;
    }
}

// A call of the layer that ran out of memory (the only exception its containers and strings
// throw but for a length beyond any registry's): the change fails (and is undone), the call
// with it.
// A key it had opened or created for the caller is closed: the caller sees only the failure.
LONG OutOfMemory(HKEY* key = nullptr) {
    Fail();
    if (key != nullptr && *key != nullptr) {
        RegCloseKey(*key);
        *key = nullptr;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

// Keeps record in the journal before its change is made; false (and the change failed) when it
// cannot be kept.
bool Keep(RecordWriter& record) {
    if (!ThisThreadsChange()->journal.Append(record.Get())) {
        Fail();
        return false;
    }
    return true;
}

KnownKey* FindKnown(HKEY key) {
    if (ThisThreadsChange() == nullptr || key == nullptr) {
        return nullptr;
    }
    for (KnownKey& known : ThisThreadsChange()->keys) {
        if (known.key == key) {
            return &known;
        }
    }
    return nullptr;
}

bool IsNewKey(HKEY key) {
    const KnownKey* known = FindKnown(key);
    return known != nullptr && known->isNew;
}

// A path below a key as the registry splits it: levels that are neither empty nor begin or end
// the path.
bool IsPlainPath(const std::wstring& path) {
    return !path.empty() && path.front() != L'\\' && path.back() != L'\\' &&
           path.find(L"\\\\") == std::wstring::npos;
}

// The name of the key at below under root, from the longest path at its start (or below itself)
// whose name the change has asked; false when there is none.
bool NameFromRoot(HKEY root, const std::wstring& below, std::wstring* path) {
    const RootPath* longest = nullptr;
    for (const RootPath& asked : ThisThreadsChange()->rootPaths) {
        const size_t length = asked.below.size();
        if (asked.root == root && below.compare(0, length, asked.below) == 0 &&
            (below.size() == length || below[length] == L'\\') &&
            (longest == nullptr || length > longest->below.size())) {
            longest = &asked;
        }
    }
    if (longest == nullptr) {
        return false;
    }
    *path = longest->path + below.substr(longest->below.size());
    return true;
}

// The key's path for a record: a predefined root by its mark, any other key by the object
// manager's name, asked (NtQueryKey) at most once while the handle is open, or derived from
// the key it was reached from.
bool PathOf(HKEY key, std::wstring* path) try {
    if (IsPredefinedRoot(key) || ThisThreadsChange() == nullptr) {
        return KeyPath(key, path);
    }
    KnownKey* known = FindKnown(key);
    if (known == nullptr) {
        if (!KeyPath(key, path)) {
            return false;
        }
        KnownKey seen;
        seen.key = key;
        seen.path = *path;
        ThisThreadsChange()->keys.push_back(std::move(seen));
        return true;
    }
    // Up the keys it was reached from to one whose name is known, or is to be asked.
    std::vector<KnownKey*> chain{known};
    while (chain.back()->path.empty() && chain.back()->parent != nullptr &&
           chain.size() <= ThisThreadsChange()->keys.size()) {
        KnownKey* above = FindKnown(chain.back()->parent);
        if (above == nullptr) {
            chain.back()->parent = nullptr;
            break;
        }
        chain.push_back(above);
    }
    KnownKey& top = *chain.back();
    if (top.path.empty() &&
        (top.root == nullptr || !NameFromRoot(top.root, top.below, &top.path))) {
        if (!KeyPath(top.key, &top.path)) {
            return false;
        }
        if (top.root != nullptr) {
            ThisThreadsChange()->rootPaths.push_back({top.root, top.below, top.path});
        }
    }
    for (size_t i = chain.size() - 1; i-- > 0;) {
        chain[i]->path = chain[i + 1]->path + L'\\' + chain[i]->below;
        chain[i]->parent = nullptr;
    }
    *path = known->path;
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

// Whether a key's name is its parent's name and the path it was opened by. Not in a 32-bit
// process on 64-bit Windows, whose opens below HKLM\SOFTWARE and some class keys the system
// redirects to their Wow6432Node.
bool NamesFollowPaths() {
    return !RunsUnderWow64();
}

// Notes key, which the layer has just opened or created as name below parent; created tells
// that it did not exist before. Nothing is noted when memory runs out: the key is then asked
// for its name like any other, and what is written into it is recorded.
void Remember(HKEY key, HKEY parent, const std::wstring& name, bool created) {
    if (ThisThreadsChange() == nullptr) {
        return;
    }
    try {
        Forget(key);
        KnownKey known;
        known.key = key;
        const KnownKey* above = FindKnown(parent);
        known.isNew = created || (above != nullptr && above->isNew);
        const bool fromRoot =
            parent == HKEY_LOCAL_MACHINE || parent == HKEY_CURRENT_USER || parent == HKEY_USERS;
        known.derivable =
            NamesFollowPaths() && (fromRoot || (above != nullptr && above->derivable));
        if (known.derivable && fromRoot && IsPlainPath(name)) {
            known.root = parent;
            known.below = name;
            NameFromRoot(parent, name, &known.path);
        } else if (above != nullptr && above->derivable && IsPlainPath(name)) {
            known.parent = parent;
            known.below = name;
        }
        ThisThreadsChange()->keys.push_back(std::move(known));
    } catch (const std::bad_alloc&) {
    }
}

bool ChildPath(HKEY parent, const std::wstring& name, std::wstring* path) {
    if (!PathOf(parent, path)) {
        return false;
    }
    path->push_back(L'\\');
    path->append(name);
    return true;
}

// Notes the root of a key path that a record names, to be flushed before the commit: a
// predefined root as this process maps it, or the part of the registry's namespace the path lies
// in.
void NoteWritten(const std::wstring& path) {
    HKEY root = nullptr;
    if (OpenRootMark(path, &root) != ERROR_SUCCESS) {
        root = nullptr;
        if (_wcsnicmp(path.c_str(), L"\\REGISTRY\\MACHINE", 17) == 0) {
            root = HKEY_LOCAL_MACHINE;
        } else if (_wcsnicmp(path.c_str(), L"\\REGISTRY\\USER", 14) == 0) {
            root = HKEY_USERS;
        }
    }
    if (root == nullptr || !IsPredefinedRoot(root)) {
        return;
    }
    ThisThreadsChange()->written |= 1u << (reinterpret_cast<ULONG_PTR>(root) & 0xF);
}

// Starts a record: its kind and its path.
RecordWriter Begin(RecordKind kind, const std::wstring& path) {
    if (kind != RecordKind::File && ThisThreadsChange() != nullptr) {
        NoteWritten(path);
    }
    RecordWriter record;
    record.Number(static_cast<uint32_t>(kind));
    record.Text(path);
    return record;
}

// Most values the library replaces are short texts and numbers: read in one request.
constexpr DWORD kFirstRead = 256;

// Reads a value as it is: true with existed set, or false when it cannot be read.
bool ReadValue(HKEY key, const std::wstring& name, bool* existed, DWORD* type, std::string* bytes) {
    for (DWORD size = kFirstRead;;) {
        bytes->assign(size, '\0');
        DWORD read = size;
        const LONG result = RegQueryValueExW(key, name.c_str(), nullptr, type,
                                             reinterpret_cast<BYTE*>(&(*bytes)[0]), &read);
        if (result == ERROR_FILE_NOT_FOUND) {
            *existed = false;
            *type = 0;
            bytes->clear();
            return true;
        }
        if (result == ERROR_MORE_DATA) {
            // read is the size it needs (it may grow again before the next read).
            if (size >= 0x40000000) {
                return false;
            }
            size = read > size ? read : size * 2;
            continue;
        }
        if (result != ERROR_SUCCESS) {
            return false;
        }
        bytes->resize(read);
        *existed = true;
        return true;
    }
}

// Records the value as it is before a change to it. With absentToo false a value that does not
// exist is only reported (existed false) and not recorded: deleting it changes nothing.
bool RecordValue(HKEY key, const char* name, bool absentToo, bool* existed) {
    const std::wstring wideName = Widen(name);
    DWORD type = 0;
    std::string bytes;
    if (!ReadValue(key, wideName, existed, &type, &bytes)) {
        Fail();
        return false;
    }
    if (!*existed && !absentToo) {
        return true;
    }
    std::wstring path;
    if (!PathOf(key, &path)) {
        Fail();
        return false;
    }
    RecordWriter record = Begin(RecordKind::Value, path);
    record.Text(wideName);
    record.Number(*existed ? 1 : 0);
    record.Number(type);
    record.Bytes(bytes.data(), bytes.size());
    return Keep(record);
}

// For a path of levels below parent, the first level that does not exist; false when all do.
bool FirstMissingLevel(HKEY parent, const std::wstring& path, std::wstring* missing) {
    size_t end = 0;
    do {
        end = path.find(L'\\', end + 1);
        const std::wstring prefix = path.substr(0, end);
        HKEY probe = nullptr;
        const LONG result = RegOpenKeyExW(parent, prefix.c_str(), 0, KEY_READ, &probe);
        if (result == ERROR_SUCCESS) {
            RegCloseKey(probe);
        } else if (result == ERROR_FILE_NOT_FOUND) {
            *missing = prefix;
            return true;
        } else {
            return false; // there, but not ours to read: creating it changes nothing
        }
    } while (end != std::wstring::npos);
    return false;
}

// The result of a platform call that changes all or nothing, made after its record was kept
// (recorded true): a failure changed nothing, so its record goes, and it fails the change.
LONG AppliedWhole(LONG result, bool recorded) {
    if (result != ERROR_SUCCESS && recorded && ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->journal.DropLast();
    }
    if (result != ERROR_SUCCESS) {
        Fail();
    }
    return result;
}

} // namespace

LONG Applied(LONG result) {
    if (result != ERROR_SUCCESS) {
        Fail();
    }
    return result;
}

namespace {

// Creates name below parent. Within a change the first level of it that does not exist is
// recorded first (missing, when the caller has just found it missing, else probed here), except
// below a key that the change created: nothing below such a key existed before the change.
LONG Create(HKEY parent, const char* name, REGSAM access, HKEY* created,
            const std::wstring* missing) {
    *created = nullptr;
    bool recorded = false;
    std::wstring wideName;
    if (ThisThreadsChange() != nullptr) {
        wideName = Widen(name);
        std::wstring probed;
        if (!IsNewKey(parent) &&
            (missing != nullptr || FirstMissingLevel(parent, wideName, &probed))) {
            std::wstring path;
            if (!ChildPath(parent, missing != nullptr ? *missing : probed, &path)) {
                Fail();
                return ERROR_CANTREAD;
            }
            RecordWriter record = Begin(RecordKind::KeyAbsent, path);
            if (!Keep(record)) {
                return ERROR_CANTWRITE;
            }
            recorded = true;
        }
    }
    DWORD disposition = 0;
    const LONG result =
        AppliedWhole(RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                     nullptr, created, &disposition),
                     recorded);
    if (result == ERROR_SUCCESS) {
        Remember(*created, parent, wideName, recorded && disposition == REG_CREATED_NEW_KEY);
    }
    return result;
}

} // namespace

LONG CreateKey(HKEY parent, const char* name, REGSAM access, HKEY* created) try {
    *created = nullptr;
    return Create(parent, name, access, created, nullptr);
} catch (...) {
    return OutOfMemory(created);
}

LONG OpenOrCreateKey(HKEY parent, const char* name, REGSAM access, HKEY* key) try {
    *key = nullptr;
    if (ThisThreadsChange() == nullptr || IsNewKey(parent)) {
        // One RegCreateKeyExA opens an existing key or creates a new one. Below a key that the
        // change created there is nothing to record either: each key there is new, or was made
        // by the change.
        DWORD disposition = 0;
        const LONG result = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            access, nullptr, key, &disposition);
        if (ThisThreadsChange() != nullptr && AppliedWhole(result, false) == ERROR_SUCCESS) {
            Remember(*key, parent, Widen(name), false);
        }
        return result;
    }
    const LONG opened = RegOpenKeyExA(parent, name, 0, access, key);
    const std::wstring wideName = Widen(name);
    if (opened == ERROR_SUCCESS) {
        Remember(*key, parent, wideName, false);
    }
    if (opened != ERROR_FILE_NOT_FOUND) {
        return opened;
    }
    // The open has just found the key missing: a key of one level is not probed again.
    return Create(parent, name, access, key,
                  wideName.find(L'\\') == std::wstring::npos ? &wideName : nullptr);
} catch (...) {
    return OutOfMemory(key);
}

LONG SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) try {
    // A key that the change created had no values before it: undoing its creation removes this
    // one with it.
    const bool record = ThisThreadsChange() != nullptr && !IsNewKey(key);
    bool existed = false;
    if (record && !RecordValue(key, name, true, &existed)) {
        return ERROR_CANTWRITE;
    }
    return AppliedWhole(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
                        record);
} catch (...) {
    return OutOfMemory();
}

LONG DeleteValue(HKEY key, const char* name) try {
    if (ThisThreadsChange() != nullptr) {
        bool existed = false;
        if (!RecordValue(key, name, false, &existed)) {
            return ERROR_CANTWRITE;
        }
        if (!existed) {
            return ERROR_FILE_NOT_FOUND;
        }
    }
    return AppliedWhole(RegDeleteValueA(key, name), ThisThreadsChange() != nullptr);
} catch (...) {
    return OutOfMemory();
}

namespace {

// Told by a KeyHolder of a key it opened as name below parent: within a change the key's name then
// follows from its parent's without asking.
void Opened(HKEY key, HKEY parent, const wchar_t* name) noexcept {
    if (ThisThreadsChange() != nullptr) {
        try {
            Remember(key, parent, name, false);
        } catch (const std::bad_alloc&) {
        }
    }
}

void Opened(HKEY key, HKEY parent, const char* name) noexcept {
    if (ThisThreadsChange() != nullptr) {
        try {
            Opened(key, parent, Widen(name).c_str());
        } catch (const std::bad_alloc&) {
        }
    }
}

// Told by a KeyHolder before it closes key: the handle's value may name another key next, so what
// the change knew of it goes.
void Forget(HKEY key) noexcept {
    if (ThisThreadsChange() == nullptr || key == nullptr) {
        return;
    }
    std::vector<KnownKey>& keys = ThisThreadsChange()->keys;
    const KnownKey* closing = FindKnown(key);
    for (KnownKey& known : keys) {
        if (known.parent != key || &known == closing) {
            continue;
        }
        // Its name follows from the closing key's while that is known; otherwise it is asked.
        if (closing != nullptr && !closing->path.empty()) {
            try {
                known.path = closing->path + L'\\' + known.below;
            } catch (const std::bad_alloc&) {
            }
        }
        known.parent = nullptr;
    }
    for (size_t i = 0; i < keys.size();) {
        if (keys[i].key == key) {
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Follows the keys the library's holders open and close; installed on the thread of the change
// that runs.
class HolderObserver final : public KeyObserver {
public:
    void Opened(HKEY key, HKEY parent, const char* name) noexcept override {
        change::Opened(key, parent, name);
    }
    void Opened(HKEY key, HKEY parent, const wchar_t* name) noexcept override {
        change::Opened(key, parent, name);
    }
    void Closing(HKEY key) noexcept override { Forget(key); }
};
HolderObserver g_holderObserver;

} // namespace

bool SetText(HKEY key, const char* name, const char* text) noexcept {
    const DWORD length = static_cast<DWORD>(lstrlenA(text));
    return SetValue(key, name, REG_SZ, text, length + 1) == ERROR_SUCCESS;
}

namespace {

// Keeps the subkey name of parent with everything below it; recorded tells whether there was one.
LONG RecordTree(HKEY parent, const char* name, bool* recorded) try {
    *recorded = false;
    std::wstring path;
    if (!ChildPath(parent, Widen(name), &path)) {
        Fail();
        return ERROR_CANTREAD;
    }
    RecordWriter record = Begin(RecordKind::Keys, path);
    const size_t header = record.Size();
    const LONG result = SaveTree(parent, name, record);
    if (result == ERROR_FILE_NOT_FOUND && record.Size() == header) {
        return ERROR_SUCCESS; // nothing there to delete
    }
    if (result != ERROR_SUCCESS) {
        Fail(); // what cannot be saved is not deleted
        return result;
    }
    if (!Keep(record)) {
        return ERROR_CANTWRITE;
    }
    *recorded = true;
    return ERROR_SUCCESS;
} catch (...) {
    return OutOfMemory();
}

} // namespace

LONG DeleteKey(HKEY parent, const char* name) {
    bool recorded = false;
    if (ThisThreadsChange() != nullptr) {
        const LONG saved = RecordTree(parent, name, &recorded);
        if (saved != ERROR_SUCCESS) {
            return saved;
        }
    }
    const LONG result = RegDeleteKeyA(parent, name);
    // A key that is not there was not changed.
    return result == ERROR_FILE_NOT_FOUND ? result : AppliedWhole(result, recorded);
}

LONG SaveSubtree(HKEY parent, const char* name) {
    bool recorded = false;
    return ThisThreadsChange() == nullptr ? ERROR_SUCCESS : RecordTree(parent, name, &recorded);
}

LONG SaveKeyAsIs(HKEY parent, const char* path) try {
    if (ThisThreadsChange() == nullptr) {
        return ERROR_SUCCESS;
    }
    const std::wstring widePath = Widen(path);
    std::wstring missing;
    std::wstring full;
    if (FirstMissingLevel(parent, widePath, &missing)) {
        // Everything from the first missing level down is new.
        if (!ChildPath(parent, missing, &full)) {
            Fail();
            return ERROR_CANTREAD;
        }
        RecordWriter record = Begin(RecordKind::KeyAbsent, full);
        return Keep(record) ? ERROR_SUCCESS : ERROR_CANTWRITE;
    }
    if (!ChildPath(parent, widePath, &full)) {
        Fail();
        return ERROR_CANTREAD;
    }
    RecordWriter record = Begin(RecordKind::KeysAsIs, full);
    // The tree's top name is the last level of the path.
    const char* last = std::strrchr(path, '\\');
    KeyHolder above;
    LONG result = ERROR_SUCCESS;
    if (last != nullptr) {
        const std::string abovePath(path, static_cast<size_t>(last - path));
        result = above.Open(parent, abovePath.c_str(), KEY_READ);
    }
    if (result == ERROR_SUCCESS) {
        result = SaveTree(last != nullptr ? above.Get() : parent, last != nullptr ? last + 1 : path,
                          record);
    }
    if (result != ERROR_SUCCESS) {
        Fail();
        return result;
    }
    return Keep(record) ? ERROR_SUCCESS : ERROR_CANTWRITE;
} catch (...) {
    return OutOfMemory();
}

namespace {

// Records a file as it is, under its full path; false when it cannot be read.
bool RecordFile(const char* path) try {
    const std::wstring wide = Widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(wide.c_str(), length, &full[0], nullptr) != length - 1) {
        Fail();
        return false;
    }
    full.resize(length - 1);
    std::string bytes;
    DWORD attributes = 0;
    FileTimes times;
    bool existed = ReadWholeFile(full, &bytes, &attributes, &times);
    if (!existed) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            Fail(); // there, but not readable (in use): it is not replaced
            SetLastError(error);
            return false;
        }
        bytes.clear();
        attributes = 0;
        times = FileTimes();
    }
    RecordWriter record = Begin(RecordKind::File, full);
    record.Number(existed ? 1 : 0);
    record.Number(attributes & kRestorableAttributes);
    record.Bytes(bytes.data(), bytes.size());
    for (const FILETIME& time : {times.created, times.written}) {
        record.Number(time.dwLowDateTime);
        record.Number(time.dwHighDateTime);
    }
    if (!Keep(record)) {
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    return true;
} catch (...) {
    OutOfMemory();
    return false;
}

} // namespace

bool RemoveFile(const char* path) {
    if (ThisThreadsChange() != nullptr && !RecordFile(path)) {
        return false;
    }
    if (DeleteFileA(path)) {
        return true;
    }
    const DWORD error = GetLastError();
    Applied(static_cast<LONG>(error));
    SetLastError(error);
    return false;
}

bool CopyOver(const char* from, const char* to) {
    if (ThisThreadsChange() != nullptr && !RecordFile(to)) {
        return false;
    }
    if (CopyFileA(from, to, FALSE)) {
        return true;
    }
    const DWORD error = GetLastError();
    Applied(static_cast<LONG>(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT));
    SetLastError(error);
    return false;
}

Scope::Scope() {
    if (ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->depth++;
        begun_ = true;
        return;
    }
    auto change = std::make_unique<Change>();
    if (!change->journal.Start()) {
        return;
    }
    // The journal's place has asked for the name of HKEY_LOCAL_MACHINE\SOFTWARE already.
    if (!change->journal.SoftwareName().empty()) {
        change->rootPaths.push_back(
            {HKEY_LOCAL_MACHINE, L"SOFTWARE", change->journal.SoftwareName()});
    }
    SetThisThreadsChange(change.release());
    ObserveKeys(&g_holderObserver);
    begun_ = true;
    outer_ = true;
}

Scope::~Scope() {
    if (begun_ && !ended_) {
        End(false);
    }
}

bool Scope::End(bool succeeded) {
    if (!begun_ || ended_) {
        return false;
    }
    ended_ = true;
    if (!outer_) {
        ThisThreadsChange()->depth--;
        if (!succeeded) {
            ThisThreadsChange()->failed = true;
        }
        return succeeded;
    }
    std::unique_ptr<Change> change(ThisThreadsChange());
    SetThisThreadsChange(nullptr); // the undo's own calls are not recorded
    ObserveKeys(nullptr);
    const bool keep = succeeded && !change->failed;
    if (keep) {
        change->journal.Commit(change->written);
    } else {
        change->journal.Undo();
    }
    return keep;
}

} // namespace change
} // namespace cordreg
