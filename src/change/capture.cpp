// What a change replaces, kept before the platform call: a value as it was, a key with
// everything below it, a key's absence, a file's bytes and times.
#include "change/capture_internal.h"

#include "change/change.h"
#include "change/key_names_internal.h"
#include "change/object_names.h"
#include "change/scope_internal.h"
#include "change/tree_record_internal.h"
#include "common/text.h"
#include "registry/key_holder.h"
#include "registry/predefined_roots.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace cordreg {
namespace change {
namespace {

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

} // namespace

RecordWriter Begin(RecordKind kind, const std::wstring& path) {
    if (kind != RecordKind::File && ThisThreadsChange() != nullptr) {
        NoteWritten(path);
    }
    RecordWriter record;
    record.Number(static_cast<uint32_t>(kind));
    record.Text(path);
    return record;
}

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

bool FirstMissingLevel(HKEY parent, const std::wstring& path, std::wstring* missing) {
    size_t end = 0;
    do {
        end = path.find(L'\\', end + 1);
        const std::wstring prefix = path.substr(0, end);
        // Opened past the holder's Open, which would tell the change's names of a key that is
        // only probed; the holder closes it.
        HKEY opened = nullptr;
        const LONG result = RegOpenKeyExW(parent, prefix.c_str(), 0, KEY_READ, &opened);
        if (result == ERROR_SUCCESS) {
            KeyHolder probe;
            probe.Reset(opened);
        } else if (result == ERROR_FILE_NOT_FOUND) {
            *missing = prefix;
            return true;
        } else {
            return false; // there, but not ours to read: creating it changes nothing
        }
    } while (end != std::wstring::npos);
    return false;
}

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

} // namespace change
} // namespace cordreg
