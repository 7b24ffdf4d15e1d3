// Taking and restoring the state a change touches, and the capture's byte form.
#include "capture.h"

#include <algorithm>
#include <cstring>

#include "common/owner.h"
#include "gecko/gecko.h"
#include "change/records.h"
#include "registry/predefined_roots.h"
#include "settings/settings.h"
#include "cli/text.h"

namespace cordmsi {
namespace {

using cordctl::Narrow;
using cordctl::ShownPath;
using cordctl::SystemFailure;
using cordctl::Widen;

// The path below the root of a key shown as "HKLM\SOFTWARE\...".
std::wstring BelowRoot(const std::wstring& shown) {
    // Keeps what follows the first backslash, so "HKLM\SOFTWARE\X" gives "SOFTWARE\X"; a bare root
    // name gives an empty string.
    const size_t slash = shown.find(L'\\');
    return slash == std::wstring::npos ? std::wstring() : shown.substr(slash + 1);
}

// Splits the number into its 32-bit halves: 0x0123456789ABCDEF gives low 0x89ABCDEF, where the
// cast drops the upper half, and high 0x01234567.
FILETIME ToFileTime(ULONGLONG number) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(number);
    time.dwHighDateTime = static_cast<DWORD>(number >> 32);
    return time;
}

// True means the state is known, not that the key is there: an absent key also returns true, with
// existed false and no keys. Whatever tree held before is dropped first.
bool CaptureTree(HKEY root, const std::wstring& path, CapturedTree& tree, std::string& error) {
    tree = CapturedTree();
    tree.root = root;
    tree.path = path;
    cordreg::KeyHolder key;
    LONG result = key.Open(root, path.c_str(), KEY_READ);
    if (result == ERROR_SUCCESS) {
        tree.existed = true;
        cordctl::AddRegistryTree(tree.keys, key.Get(), ShownPath(root, path), {}, true);
        // One unreadable key fails the whole tree. Its entry might lack values, and RestoreKey
        // deletes every live value that the captured entry does not list.
        for (const cordctl::RegistryKey& captured : tree.keys) {
            if (!captured.readable) {
                error = "cannot read " + Narrow(captured.path) +
                        ": a change below it could "
                        "not be put back";
                return false;
            }
        }
        return true;
    }
    // Only "not found" counts as absent. Were denied access taken for absence, RestoreTree would
    // later delete a key that had been there all along.
    if (result != ERROR_FILE_NOT_FOUND) {
        error = SystemFailure("cannot read", ShownPath(root, path), result);
        return false;
    }
    // Absent: a change may create it with ancestors, so the highest absent one is what goes back.
    for (std::wstring parent = cordctl::ParentOf(tree.path); !parent.empty();
         parent = cordctl::ParentOf(parent)) {
        // Example: for A\B\C with only A present, A\B does not open and becomes tree.path, then A
        // opens and ends the loop. A restore deletes A\B, which takes C with it.
        cordreg::KeyHolder ancestor;
        if (ancestor.Open(root, parent.c_str(), KEY_READ) == ERROR_SUCCESS) {
            break;
        }
        // The loop condition keeps an empty parent out of here. That matters because RestoreTree
        // deletes tree.path with everything below it, so the path must not shrink to the root
        // itself.
        tree.path = parent;
    }
    return true;
}

// Gives 0 when the folder cannot be opened or its time cannot be read.
ULONGLONG FolderWriteTime(const std::wstring& folder) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attributes
    // alone and sharing everything lets other programs go on using the folder.
    const cordreg::UniqueFile handle(
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME written{};
    return handle && GetFileTime(handle.Get(), nullptr, nullptr, &written)
               ? cordctl::TimeNumber(written)
               : 0;
}

// folder must end with a backslash, as patterns and file names are appended to it directly. A
// missing folder, or a plain file of that name, is a valid result: true, with existed false and no
// files.
bool CaptureFolder(const std::wstring& folder, CapturedFolder& captured, std::string& error) {
    captured = CapturedFolder();
    captured.folder = folder;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return true;
    }
    captured.existed = true;
    captured.written = FolderWriteTime(folder);
    for (const char* pattern : cordreg::PluginFilePatterns) {
        WIN32_FIND_DATAW found;
        const cordreg::UniqueFind search(FindFirstFileW((folder + Widen(pattern)).c_str(), &found));
        // A pattern that matches nothing yields no search handle and adds no files; the other
        // patterns are still tried.
        if (!search) {
            continue;
        }
        do {
            // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on
            // past a directory that matches the pattern.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;
            }
            CapturedFile file;
            file.name = found.cFileName;
            cordreg::change::FileTimes times;
            if (!cordreg::change::ReadWholeFile(folder + file.name, &file.bytes, &file.attributes,
                                                &times)) {
                error = SystemFailure("cannot read", folder + file.name, GetLastError()) +
                        ": a change of it could not be put back";
                return false;
            }
            file.written = cordctl::TimeNumber(times.written);
            captured.files.push_back(std::move(file));
        } while (FindNextFileW(search.Get(), &found));
    }
    // The search returns files pattern by pattern, in an order the file system chooses. Sorting by
    // folded name gives equal folders equal lists, which the byte comparison in RestoreCapture
    // relies on.
    std::sort(captured.files.begin(), captured.files.end(),
              [](const CapturedFile& a, const CapturedFile& b) {
                  return cordctl::FoldCase(a.name) < cordctl::FoldCase(b.name);
              });
    return true;
}

// Byte form: little-endian numbers, texts and blobs as a 32-bit length and their bytes.
class Writer {
public:
    // Writes the lowest size bytes of value, lowest first: 0x1234 with size 4 becomes 34 12 00 00.
    // Higher bytes are dropped, so the caller picks a size that holds the value.
    void Number(ULONGLONG value, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            out_.push_back(static_cast<char>(value >> (8 * i)));
        }
    }
    // An empty blob is just four zero bytes. Those four bytes are what the minimum sizes in
    // ParseCapture count for each text or blob.
    void Blob(const std::string& bytes) {
        Number(bytes.size(), 4);
        out_ += bytes;
    }
    // Copies the UTF-16 units as they lie in memory, with the length in bytes, not characters:
    // "ab" is written as length 4, then 61 00 62 00.
    void Text(const std::wstring& text) {
        Blob(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    }
    // Moves the buffer out, so it must be the last call on a Writer.
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Holds a reference to the input, which must outlive the reader. Every step forward is checked
// against the bytes left, so at_ never passes the end and the subtraction in_.size() - at_ cannot
// wrap.
class Reader {
public:
    explicit Reader(const std::string& in) : in_(in) {}
    // When too few bytes are left, neither value nor the position changes.
    bool Number(ULONGLONG& value, size_t size) {
        if (in_.size() - at_ < size) {
            return false;
        }
        value = 0;
        for (size_t i = 0; i < size; ++i) {
            // The cast to unsigned char comes first because char may be signed: a byte 0x80 would
            // otherwise widen to a negative number and set all the higher bits of value.
            value |= static_cast<ULONGLONG>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        }
        at_ += size;
        return true;
    }
    // Serves types other than ULONGLONG. The inner call passes a ULONGLONG, for which the plain
    // overload wins, so this does not call itself. On failure value becomes 0; for a bool, any
    // nonzero byte reads as true.
    template <typename T> bool Number(T& value, size_t size) {
        ULONGLONG number = 0;
        const bool read = Number(number, size);
        value = static_cast<T>(number);
        return read;
    }
    bool Blob(std::string& bytes) {
        size_t size = 0;
        // The length is compared with the bytes left before anything is copied, so a damaged
        // length fails here instead of yielding a shortened blob.
        if (!Number(size, 4) || in_.size() - at_ < size) {
            return false;
        }
        bytes = in_.substr(at_, size);
        at_ += size;
        return true;
    }
    bool Text(std::wstring& text) {
        std::string bytes;
        // An odd byte count cannot be whole UTF-16 units, so it is refused rather than rounded
        // down.
        if (!Blob(bytes) || bytes.size() % 2 != 0) {
            return false;
        }
        text.assign(bytes.size() / 2, L'\0');
        // Copied bytewise, because the bytes in a std::string need not be aligned for wchar_t.
        std::memcpy(text.data(), bytes.data(), bytes.size());
        return true;
    }
    // A count of items each at least minimum bytes long: never more than what is left.
    bool Count(size_t& count, size_t minimum) {
        // With 100 bytes left and a minimum of 12, a count up to 8 passes. Dividing what is left,
        // instead of multiplying the count, avoids overflow; minimum must not be 0. A damaged
        // count thus ends the parse before its loop starts.
        return Number(count, 4) && count <= (in_.size() - at_) / minimum;
    }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    const std::string& in_;
    size_t at_ = 0;
};

// ParseCapture reads these fields in exactly this order, and its minimum sizes follow from them,
// so a change here needs the same change there. RestoreCapture also compares these bytes, so a
// field added here becomes part of what must match after a restore.
void WriteTree(Writer& out, const CapturedTree& tree) {
    // The root is stored by name, since a handle has no place in a byte form. The lookup result is
    // used directly, so tree.root must be a predefined root.
    out.Text(Widen(cordreg::FindPredefinedRoot(tree.root)->shortName));
    out.Text(tree.path);
    out.Number(tree.existed ? 1 : 0, 1);
    out.Number(tree.keys.size(), 4);
    for (const cordctl::RegistryKey& key : tree.keys) {
        out.Text(key.path);
        out.Blob(key.security);
        out.Number(key.values.size(), 4);
        for (const cordctl::RegistryValue& value : key.values) {
            out.Text(value.name);
            out.Number(value.type, 4);
            out.Blob(value.data);
        }
    }
}

// Like WriteTree, this is both the stored form and the form compared after a restore. The folder's
// own write time is included, so restored files alone do not make two folders equal.
void WriteFolder(Writer& out, const CapturedFolder& folder) {
    out.Text(folder.folder);
    out.Number(folder.existed ? 1 : 0, 1);
    out.Number(folder.written, 8);
    out.Number(folder.files.size(), 4);
    for (const CapturedFile& file : folder.files) {
        out.Text(file.name);
        out.Number(file.attributes, 4);
        out.Number(file.written, 8);
        out.Blob(file.bytes);
    }
}

// Two trees give the same bytes only if root, path, presence, keys, security and values agree,
// including the order of keys and values.
std::string TreeBytes(const CapturedTree& tree) {
    Writer out;
    WriteTree(out, tree);
    return out.Take();
}

std::string FolderBytes(const CapturedFolder& folder) {
    Writer out;
    WriteFolder(out, folder);
    return out.Take();
}

// The value of the list named name, letter case aside.
const cordctl::RegistryValue* FindValue(const std::vector<cordctl::RegistryValue>& values,
                                        const std::wstring& name) {
    for (const cordctl::RegistryValue& value : values) {
        if (cordctl::SameName(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// The default value has an empty name and is passed as null. RestoreKey does not act on the
// result; a value that was not written shows up when RestoreCapture reads the tree again.
LONG SetValue(HKEY key, const cordctl::RegistryValue& value) {
    return RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                          reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
}

// One captured key: there, with exactly its values in their order, and no subkey it did not have.
bool RestoreKey(HKEY root, const cordctl::RegistryKey& captured,
                const std::vector<std::wstring>& children, std::vector<std::string>& done,
                std::string& error) {
    // Captured paths begin with the root's name, while the registry calls take a path relative to
    // the root handle.
    const std::wstring path = BelowRoot(captured.path);
    cordreg::KeyHolder key;
    LONG result = key.Open(root, path.c_str(), KEY_ALL_ACCESS);
    if (result == ERROR_FILE_NOT_FOUND) {
        HKEY created = nullptr;
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
        // A copy, because SECURITY_ATTRIBUTES takes a non-const pointer and captured is const. The
        // descriptor is used only when the key has to be created: a key that still exists keeps
        // its present DACL, and a difference there surfaces in the comparison in RestoreCapture.
        std::string security = captured.security;
        attributes.lpSecurityDescriptor = security.empty() ? nullptr : security.data();
        result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, &attributes,
                                 &created, nullptr);
        if (result == ERROR_SUCCESS) {
            key.Reset(created);
            done.push_back("created " + Narrow(captured.path));
        }
    }
    if (result != ERROR_SUCCESS) {
        error = SystemFailure("cannot open", captured.path, result);
        return false;
    }
    const HKEY opened = key.Get();
    // Read once before any change; both loops below compare against this state.
    const cordctl::RegistryKey live = cordctl::ReadRegistryKey(opened, captured.path, false);
    for (const cordctl::RegistryValue& value : live.values) {
        if (FindValue(captured.values, value.name) == nullptr) {
            RegDeleteValueW(opened, value.name.empty() ? nullptr : value.name.c_str());
            done.push_back("deleted value \"" + Narrow(value.name) + "\" of " +
                           Narrow(captured.path));
        }
    }
    for (const cordctl::RegistryValue& value : captured.values) {
        const cordctl::RegistryValue* now = FindValue(live.values, value.name);
        // Only a missing or differing value is written, so done lists no value that already
        // matched.
        if (now == nullptr || now->type != value.type || now->data != value.data) {
            SetValue(opened, value);
            done.push_back("set value \"" + Narrow(value.name) + "\" of " + Narrow(captured.path));
        }
    }
    // A registry that lists values in the order they were written (Windows does) gets them
    // written again in the captured order.
    const cordctl::RegistryKey after = cordctl::ReadRegistryKey(opened, captured.path, false);
    bool sameOrder = after.values.size() == captured.values.size();
    for (size_t i = 0; sameOrder && i < after.values.size(); ++i) {
        // Names are compared exactly here, unlike in FindValue. A value that differs only in
        // letter case, such as "Path" against "PATH", therefore also leads to the rewrite below.
        sameOrder = after.values[i].name == captured.values[i].name;
    }
    if (!sameOrder) {
        // All values are deleted before the first is written, as writing over an existing value
        // would leave it in its place. With A, B captured and B, A live, removing both and then
        // writing A and B gives the captured order.
        for (const cordctl::RegistryValue& value : captured.values) {
            RegDeleteValueW(opened, value.name.empty() ? nullptr : value.name.c_str());
        }
        for (const cordctl::RegistryValue& value : captured.values) {
            SetValue(opened, value);
        }
    }
    // Subkeys the capture does not know are what the change created.
    std::vector<std::wstring> extra;
    for (const std::wstring& name : cordctl::SubkeyNames(opened)) {
        // children holds full shown paths while SubkeyNames gives bare names, so the path is put
        // in front before comparing.
        const std::wstring child = captured.path + L"\\" + name;
        bool known = false;
        for (const std::wstring& listed : children) {
            known = known || cordctl::SameName(listed, child);
        }
        if (!known) {
            extra.push_back(name);
        }
    }
    for (const std::wstring& child : extra) {
        // Takes the subkey with everything below it. A failure ends this key's restore, and
        // RestoreTree then leaves the tree's remaining keys alone.
        result = RegDeleteTreeW(opened, child.c_str());
        if (result != ERROR_SUCCESS) {
            error = SystemFailure("cannot delete", captured.path + L"\\" + child, result);
            return false;
        }
        done.push_back("deleted " + Narrow(captured.path + L"\\" + child));
    }
    return true;
}

bool RestoreTree(const CapturedTree& tree, std::vector<std::string>& done, std::string& error) {
    // An absent tree is restored by deleting it. Finding nothing to delete is success too, so
    // restoring twice does no harm and adds no line to done.
    if (!tree.existed) {
        const LONG result = RegDeleteTreeW(tree.root, tree.path.c_str());
        if (result == ERROR_SUCCESS) {
            done.push_back("deleted " + Narrow(ShownPath(tree.root, tree.path)));
        } else if (result != ERROR_FILE_NOT_FOUND) {
            error = SystemFailure("cannot delete", ShownPath(tree.root, tree.path), result);
            return false;
        }
        return true;
    }
    for (const cordctl::RegistryKey& key : tree.keys) {
        std::vector<std::wstring> children;
        // Collects direct children only. For HKLM\A with A\B and A\B\C captured, A gets just B; C
        // is matched when B has its turn. A captured subkey that is missing is not created here
        // but by its own RestoreKey call.
        for (const cordctl::RegistryKey& other : tree.keys) {
            if (cordctl::SameName(cordctl::ParentOf(other.path), key.path)) {
                children.push_back(other.path);
            }
        }
        if (!RestoreKey(tree.root, key, children, done, error)) {
            return false;
        }
    }
    return true;
}

// DeleteFileW refuses a read-only file, so the attributes are cleared first. Only the result of
// the deletion counts.
bool RemoveFile(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != 0;
}

bool WriteCapturedFile(const std::wstring& path, const CapturedFile& file) {
    // CREATE_ALWAYS is denied on an existing file that is read-only, or hidden or system when
    // those flags are not passed. For a file that is gone this call fails, which does not matter.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    cordreg::UniqueFile handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const FILETIME time = ToFileTime(file.written);
    // The time is set after the bytes, since writing would move it again. An empty file needs no
    // write, as CREATE_ALWAYS already left it at length 0. A short write counts as failure.
    const bool wrote = handle &&
                       (file.bytes.empty() ||
                        (WriteFile(handle.Get(), file.bytes.data(),
                                   static_cast<DWORD>(file.bytes.size()), &written, nullptr) &&
                         written == file.bytes.size())) &&
                       SetFileTime(handle.Get(), nullptr, nullptr, &time);
    handle.Reset();
    // The captured attributes come last, replacing the normal ones the file was created with once
    // nothing more has to be written.
    return wrote && SetFileAttributesW(path.c_str(), file.attributes);
}

// Works in a fixed order: delete files the capture lacks, settle whether the folder itself should
// exist, write back files that differ, then set the folder's time.
bool RestoreFolder(const CapturedFolder& folder, std::vector<std::string>& done,
                   std::string& error) {
    CapturedFolder now;
    // Reads the live folder by the same rules as the capture. Files outside the plug-in patterns
    // are therefore neither seen nor deleted, and an unreadable file stops the restore before it
    // changes anything in this folder.
    if (!CaptureFolder(folder.folder, now, error)) {
        return false;
    }
    for (const CapturedFile& file : now.files) {
        bool known = false;
        for (const CapturedFile& captured : folder.files) {
            known = known || cordctl::SameName(captured.name, file.name);
        }
        if (!known) {
            if (!RemoveFile(folder.folder + file.name)) {
                error = SystemFailure("cannot delete", folder.folder + file.name, GetLastError());
                return false;
            }
            done.push_back("deleted " + Narrow(folder.folder + file.name));
        }
    }
    if (!folder.existed) {
        // RemoveDirectoryW removes only an empty folder. If anything outside the patterns was put
        // there, the folder stays and the restore of it fails.
        if (now.existed && !RemoveDirectoryW(folder.folder.c_str())) {
            error = SystemFailure("cannot remove the folder", folder.folder, GetLastError());
            return false;
        }
        if (now.existed) {
            done.push_back("removed the folder " + Narrow(folder.folder));
        }
        return true;
    }
    // Creates only the last level of the path; the parent folder must exist.
    if (!now.existed && !CreateDirectoryW(folder.folder.c_str(), nullptr)) {
        error = SystemFailure("cannot create the folder", folder.folder, GetLastError());
        return false;
    }
    for (const CapturedFile& file : folder.files) {
        const CapturedFile* live = nullptr;
        for (const CapturedFile& other : now.files) {
            live = cordctl::SameName(other.name, file.name) ? &other : live;
        }
        // A file that agrees in bytes, time and attributes is left untouched. A null live means
        // the file is gone and has to be written anew.
        if (live != nullptr && live->bytes == file.bytes && live->written == file.written &&
            live->attributes == file.attributes) {
            continue;
        }
        if (!WriteCapturedFile(folder.folder + file.name, file)) {
            error = SystemFailure("cannot write", folder.folder + file.name, GetLastError());
            return false;
        }
        done.push_back("wrote back " + Narrow(folder.folder + file.name));
    }
    // Last, as every file deleted or written in it moved the folder's own time.
    const cordreg::UniqueFile handle(
        CreateFileW(folder.folder.c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const FILETIME time = ToFileTime(folder.written);
    if (!handle || !SetFileTime(handle.Get(), nullptr, nullptr, &time)) {
        error = SystemFailure("cannot set the time of the folder", folder.folder, GetLastError());
        return false;
    }
    return true;
}

} // namespace

// On false, capture holds only what was read before the failure and must not be used for a
// restore.
bool TakeCapture(const Footprint& footprint, Capture& capture, std::string& error) {
    capture = Capture();
    for (const cordctl::RegistryTree& tree : footprint.trees) {
        CapturedTree captured;
        if (!CaptureTree(tree.root, tree.path, captured, error)) {
            return false;
        }
        capture.trees.push_back(std::move(captured));
    }
    for (cordctl::FolderKind kind : footprint.folders) {
        for (const cordctl::PluginFolder& folder : cordctl::FindPluginFolders(kind)) {
            // Different kinds, or several entries of one kind, can lead to the same actual folder.
            // It is captured once, letter case aside, so that it is also restored and compared
            // once.
            bool listed = false;
            for (const CapturedFolder& other : capture.folders) {
                listed = listed || cordctl::SameName(other.folder, folder.actual);
            }
            CapturedFolder captured;
            if (listed) {
                continue;
            }
            if (!CaptureFolder(folder.actual, captured, error)) {
                return false;
            }
            capture.folders.push_back(std::move(captured));
        }
    }
    return true;
}

// Repairs everything first and compares afterwards, so a later repair that disturbs an earlier one
// is noticed as well. The result covers both passes: one failure in either makes it false.
bool RestoreCapture(const Capture& capture, std::vector<std::string>& done, std::string& error) {
    bool restored = true;
    std::string failures;
    auto failed = [&](const std::string& why) {
        // Joins the reasons with "; ", with nothing in front of the first.
        failures += (failures.empty() ? "" : "; ") + why;
        restored = false;
    };
    // Every tree and folder is tried, whatever failed before it.
    for (const CapturedTree& tree : capture.trees) {
        std::string why;
        if (!RestoreTree(tree, done, why)) {
            failed(why);
        }
    }
    for (const CapturedFolder& folder : capture.folders) {
        std::string why;
        if (!RestoreFolder(folder, done, why)) {
            failed(why);
        }
    }
    // Read again: what the capture holds is what must be there now.
    for (const CapturedTree& tree : capture.trees) {
        CapturedTree now;
        std::string why;
        // For an absent tree this climbs to the highest absent ancestor again. If A\B was captured
        // because A existed, and A is now gone too, the new path is A and the bytes differ.
        if (!CaptureTree(tree.root, tree.path, now, why)) {
            failed(why);
        } else if (TreeBytes(now) != TreeBytes(tree)) {
            failed(Narrow(ShownPath(tree.root, tree.path)) + " still differs from the capture");
        }
    }
    for (const CapturedFolder& folder : capture.folders) {
        CapturedFolder now;
        std::string why;
        if (!CaptureFolder(folder.folder, now, why)) {
            failed(why);
        } else if (FolderBytes(now) != FolderBytes(folder)) {
            failed(Narrow(folder.folder) + " still differs from the capture");
        }
    }
    // Empty exactly when nothing failed, and it replaces whatever error held before.
    error = failures;
    return restored;
}

// The layout is tree count, trees, folder count, folders. It carries no marker or version, so
// ParseCapture must follow any change of it.
std::string SerializeCapture(const Capture& capture) {
    Writer out;
    out.Number(capture.trees.size(), 4);
    for (const CapturedTree& tree : capture.trees) {
        WriteTree(out, tree);
    }
    out.Number(capture.folders.size(), 4);
    for (const CapturedFolder& folder : capture.folders) {
        WriteFolder(out, folder);
    }
    return out.Take();
}

// On false, capture may already hold the trees and folders read so far and must be discarded.
bool ParseCapture(const std::string& bytes, Capture& capture) {
    capture = Capture();
    Reader in(bytes);
    size_t trees = 0;
    // 13 is the size of the smallest tree: 4 bytes each for the lengths of root name and path, 1
    // for existed, 4 for the key count.
    if (!in.Count(trees, 13)) {
        return false;
    }
    for (size_t t = 0; t < trees; ++t) {
        CapturedTree tree;
        std::wstring rootName;
        size_t keys = 0;
        // The order of the checks matters: the root name must be read and found before the lookup
        // below uses the result without a test. A key takes at least 12 bytes: two lengths and its
        // value count.
        if (!in.Text(rootName) || cordctl::ShownRoot(rootName) == nullptr || !in.Text(tree.path) ||
            !in.Number(tree.existed, 1) || !in.Count(keys, 12)) {
            return false;
        }
        tree.root = cordctl::ShownRoot(rootName)->key;
        for (size_t k = 0; k < keys; ++k) {
            cordctl::RegistryKey key;
            size_t values = 0;
            // A value also takes at least 12 bytes: the length of its name, its type and the
            // length of its data.
            if (!in.Text(key.path) || !in.Blob(key.security) || !in.Count(values, 12)) {
                return false;
            }
            // Every key lies in its tree, so a restore writes nowhere else.
            const std::wstring top = ShownPath(tree.root, tree.path);
            // With HKLM\SOFTWARE\X as top, a key HKLM\SYSTEM\Y ends the parse.
            if (!cordctl::IsAtOrBelow(key.path, top)) {
                return false;
            }
            for (size_t v = 0; v < values; ++v) {
                cordctl::RegistryValue value;
                if (!in.Text(value.name) || !in.Number(value.type, 4) || !in.Blob(value.data)) {
                    return false;
                }
                key.values.push_back(std::move(value));
            }
            tree.keys.push_back(std::move(key));
        }
        capture.trees.push_back(std::move(tree));
    }
    size_t folders = 0;
    // 17 is the size of the smallest folder: 4 for the name's length, 1 for existed, 8 for the
    // time, 4 for the file count.
    if (!in.Count(folders, 17)) {
        return false;
    }
    for (size_t f = 0; f < folders; ++f) {
        CapturedFolder folder;
        size_t files = 0;
        // A file takes at least 20 bytes: 4 for the name's length, 4 for attributes, 8 for the
        // time, 4 for the length of its bytes.
        if (!in.Text(folder.folder) || !in.Number(folder.existed, 1) ||
            !in.Number(folder.written, 8) || !in.Count(files, 20)) {
            return false;
        }
        for (size_t i = 0; i < files; ++i) {
            CapturedFile file;
            // RestoreFolder appends the name to the folder, so a name like "..\x" would lead out
            // of it, and a colon would name a drive or an alternate stream. Such names are
            // refused.
            if (!in.Text(file.name) || file.name.find_first_of(L"\\/:") != std::wstring::npos ||
                !in.Number(file.attributes, 4) || !in.Number(file.written, 8) ||
                !in.Blob(file.bytes)) {
                return false;
            }
            folder.files.push_back(std::move(file));
        }
        capture.folders.push_back(std::move(folder));
    }
    // Bytes left over mean that the data is not one whole capture, so it is refused even though
    // every part was read.
    return in.AtEnd();
}

} // namespace cordmsi
