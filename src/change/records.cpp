// Records of the change layer: writing and reading them, checking one read back, undoing one.
#include "change/records.h"

#include "change/object_names.h"
#include "change/records_internal.h"
#include "change/tree_record_internal.h"
#include "common/owner.h"
#include "common/result.h"
#include "registry/key_holder.h"

#include <cstring>
#include <memory>

namespace cordreg {
namespace change {

namespace {

// The longest path Win32 takes.
constexpr size_t kMaxPath = 32767;

bool SameValue(HKEY key, const std::wstring& name, DWORD type, const std::string& bytes) {
    DWORD currentType = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &currentType, nullptr, &size) !=
            ERROR_SUCCESS ||
        currentType != type || size != bytes.size()) {
        return false;
    }
    std::string current(size, '\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &currentType,
                         reinterpret_cast<BYTE*>(&current[0]), &size) != ERROR_SUCCESS) {
        return false;
    }
    current.resize(size);
    return current == bytes;
}

LONG UndoValue(RecordReader& reader, const std::wstring& path) {
    std::wstring name;
    uint32_t existed = 0;
    uint32_t type = 0;
    std::string bytes;
    if (!reader.Text(&name) || !reader.Number(&existed) || !reader.Number(&type) ||
        !reader.Bytes(&bytes)) {
        return ERROR_INVALID_DATA;
    }
    UniqueKeyOrRoot key;
    LONG result = OpenKeyAt(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key.Put());
    if (result != ERROR_SUCCESS) {
        // A value that did not exist is absent with its key.
        return existed == 0 && result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    if (existed == 0) {
        result = RegDeleteValueW(key.Get(), name.c_str());
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    if (SameValue(key.Get(), name, type, bytes)) {
        return ERROR_SUCCESS;
    }
    return RegSetValueExW(key.Get(), name.c_str(), 0, type,
                          reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG UndoKeyAbsent(const std::wstring& path) {
    std::wstring parentPath;
    std::wstring name;
    if (!SplitPath(path, &parentPath, &name)) {
        return ERROR_INVALID_DATA;
    }
    // Deleting a key takes rights on the key itself, not on its parent, which may grant reading
    // only.
    UniqueKeyOrRoot parent;
    LONG result = OpenKeyAt(parentPath, KEY_READ, parent.Put());
    if (result != ERROR_SUCCESS) {
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }
    result = RegDeleteTreeW(parent.Get(), name.c_str());
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    CORDREG_RETURN_IF_WIN32_ERROR(result);
    // RegDeleteTreeW with a subkey name removes the subkey itself too; make sure.
    result = RegDeleteKeyW(parent.Get(), name.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Reads the times a file record ends with; a record of an earlier release ends after the bytes
// and has none (times stays empty).
bool ReadTimes(RecordReader& reader, FileTimes* times, bool* present) {
    *present = !reader.AtEnd();
    if (!*present) {
        return true;
    }
    uint32_t parts[4] = {};
    for (uint32_t& part : parts) {
        if (!reader.Number(&part)) {
            return false;
        }
    }
    times->created = {parts[0], parts[1]};
    times->written = {parts[2], parts[3]};
    return reader.AtEnd();
}

// Puts back a file's creation and last-write times through a handle that may write nothing but
// attributes, which a read-only file grants too. The last-access time is left as it is.
bool PutBackTimes(const std::wstring& path, const FileTimes& times) {
    const UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && SetFileTime(file.Get(), &times.created, nullptr, &times.written);
}

LONG UndoFile(RecordReader& reader, const std::wstring& path) {
    uint32_t existed = 0;
    uint32_t attributes = 0;
    std::string bytes;
    FileTimes times;
    bool timed = false;
    if (!reader.Number(&existed) || !reader.Number(&attributes) || !reader.Bytes(&bytes) ||
        !ReadTimes(reader, &times, &timed)) {
        return ERROR_INVALID_DATA;
    }
    if (existed == 0) {
        if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
            GetLastError() == ERROR_PATH_NOT_FOUND) {
            return ERROR_SUCCESS;
        }
        // A read-only copy still goes.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
    }
    std::string current;
    if (!ReadWholeFile(path, &current, nullptr) || current != bytes) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        bool ok = false;
        DWORD error = ERROR_SUCCESS;
        {
            // Closed before its times and attributes are put back.
            const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) {
                return static_cast<LONG>(GetLastError());
            }
            DWORD written = 0;
            ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
                 written == bytes.size();
            error = ok ? ERROR_SUCCESS : GetLastError();
        }
        if (!ok) {
            return error != ERROR_SUCCESS ? static_cast<LONG>(error) : ERROR_WRITE_FAULT;
        }
    }
    // Also when the bytes are the same: a copy of the same bytes over it (CopyFile) gave it the
    // source's last-write time. A file in use keeps its times: it was not replaced either.
    if (timed && !PutBackTimes(path, times) && current != bytes) {
        return static_cast<LONG>(GetLastError());
    }
    SetFileAttributesW(path.c_str(), attributes);
    return ERROR_SUCCESS;
}

// Levels separated by single backslashes, none empty, none longer than a key name.
bool PlainLevels(const std::wstring& path, size_t from, size_t* levels) {
    *levels = 0;
    if (from >= path.size()) {
        return false;
    }
    size_t start = from;
    for (;;) {
        const size_t end = path.find(L'\\', start);
        const size_t length = (end == std::wstring::npos ? path.size() : end) - start;
        if (length == 0 || length > kMaxKeyName) {
            return false;
        }
        ++*levels;
        if (end == std::wstring::npos) {
            return true;
        }
        start = end + 1;
    }
}

// A key path as KeyPath writes it: "#8000000N" and levels below a predefined root, or the
// object manager's "\REGISTRY\..." name. minimumLevels counts the levels below the root, or
// below \REGISTRY.
bool ParseKeyPath(const std::wstring& path, size_t minimumLevels, RecordFault* why) {
    size_t levels = 0;
    if (!path.empty() && path[0] == kRootMark) {
        HKEY root = nullptr;
        if (path.size() < 9 || OpenRootMark(path, &root) != ERROR_SUCCESS) {
            return Fails(why, RecordFault::kNoRoot);
        }
        if (path.size() == 9) {
            return minimumLevels == 0 || Fails(why, RecordFault::kWholeRoot);
        }
        if (path[9] != L'\\' || !PlainLevels(path, 10, &levels)) {
            return Fails(why, RecordFault::kBadKeyLevel);
        }
    } else {
        if (_wcsnicmp(path.c_str(), L"\\REGISTRY\\", 10) != 0 || !PlainLevels(path, 10, &levels)) {
            return Fails(why, RecordFault::kNotAKeyPath);
        }
    }
    return levels >= minimumLevels || Fails(why, RecordFault::kKeyPathTooShort);
}

// A file path as GetFullPathName gives it for a drive letter: "X:\" and plain names, none of
// them "." or "..", without a stream (':') or a character no file name takes.
bool ParseFilePath(const std::wstring& path, RecordFault* why) {
    if (path.size() < 4 || path.size() > kMaxPath ||
        !((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) ||
        path[1] != L':' || path[2] != L'\\') {
        return Fails(why, RecordFault::kNotAFullPath);
    }
    // Each name: not empty, at most 255 characters, not ending in a space or a dot (which also
    // excludes "." and ".."), none of the characters no file name takes.
    size_t length = 0;
    for (size_t i = 3; i <= path.size(); ++i) {
        const wchar_t c = i < path.size() ? path[i] : L'\\';
        if (c == L'\\') {
            if (length == 0 || length > 255 || path[i - 1] == L' ' || path[i - 1] == L'.') {
                return Fails(why, RecordFault::kBadFileName);
            }
            length = 0;
            continue;
        }
        if (c < 32) {
            return Fails(why, RecordFault::kControlCharacter);
        }
        if (wcschr(L":*?\"<>|/", c) != nullptr) {
            return Fails(why, RecordFault::kBadFileName);
        }
        ++length;
    }
    return true;
}

} // namespace

void RecordWriter::Number(uint32_t value) {
    char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                     static_cast<char>((value >> 16) & 0xFF),
                     static_cast<char>((value >> 24) & 0xFF)};
    bytes_.append(bytes, sizeof(bytes));
}

void RecordWriter::Text(const std::wstring& text) {
    Number(static_cast<uint32_t>(text.size()));
    bytes_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

void RecordWriter::Bytes(const void* data, size_t size) {
    Number(static_cast<uint32_t>(size));
    bytes_.append(static_cast<const char*>(data), size);
}

void RecordWriter::Patch(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes_[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

bool RecordReader::Number(uint32_t* value) {
    if (size_ - offset_ < 4) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_ + offset_);
    *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    offset_ += 4;
    return true;
}

bool RecordReader::Text(std::wstring* text) {
    uint32_t count = 0;
    if (!Number(&count) || (size_ - offset_) / sizeof(wchar_t) < count) {
        return false;
    }
    text->assign(count, L'\0');
    std::memcpy(&(*text)[0], data_ + offset_, count * sizeof(wchar_t));
    offset_ += count * sizeof(wchar_t);
    return true;
}

bool RecordReader::Bytes(std::string* bytes) {
    uint32_t count = 0;
    if (!Number(&count) || size_ - offset_ < count) {
        return false;
    }
    bytes->assign(data_ + offset_, count);
    offset_ += count;
    return true;
}

// A text at most limit long, without a zero inside.
bool ReadText(RecordReader& reader, size_t limit, std::wstring* text) {
    uint32_t count = 0;
    RecordReader probe = reader;
    if (!probe.Number(&count) || count > limit) {
        return false;
    }
    return reader.Text(text) && text->find(L'\0') == std::wstring::npos;
}

// Splits "parent\name" at its last backslash.
bool SplitPath(const std::wstring& path, std::wstring* parent, std::wstring* name) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash == 0) {
        return false;
    }
    *parent = path.substr(0, slash);
    *name = path.substr(slash + 1);
    return true;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes, DWORD* attributes,
                   FileTimes* times) {
    bool ok = false;
    {
        // Closed before the attributes are read, also when the buffer cannot be had.
        const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        LARGE_INTEGER size;
        ok = GetFileSizeEx(file.Get(), &size) && size.QuadPart < 0x40000000 &&
             (times == nullptr ||
              GetFileTime(file.Get(), &times->created, nullptr, &times->written));
        if (ok) {
            bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
            DWORD read = 0;
            ok = bytes->empty() || (ReadFile(file.Get(), &(*bytes)[0],
                                             static_cast<DWORD>(bytes->size()), &read, nullptr) &&
                                    read == bytes->size());
        }
    }
    if (ok && attributes != nullptr) {
        *attributes = GetFileAttributesW(path.c_str());
        ok = *attributes != INVALID_FILE_ATTRIBUTES;
    }
    return ok;
}

bool ParseRecord(const std::string& record, RecordFault* why) try {
    RecordReader reader(record.data(), record.size());
    uint32_t kind = 0;
    std::wstring path;
    if (!reader.Number(&kind) || !ReadText(reader, kMaxPath, &path)) {
        return Fails(why, RecordFault::kARecordIsCutBeforeIts);
    }
    switch (static_cast<RecordKind>(kind)) {
    case RecordKind::KeyAbsent:
        return ParseKeyPath(path, 1, why) &&
               (reader.AtEnd() || Fails(why, RecordFault::kBytesAfterKey));
    case RecordKind::Value: {
        std::wstring name;
        uint32_t existed = 0;
        uint32_t type = 0;
        std::string bytes;
        if (!ParseKeyPath(path, 0, why)) {
            return false;
        }
        if (!ReadText(reader, kMaxValueName, &name) || !reader.Number(&existed) ||
            !reader.Number(&type) || !reader.Bytes(&bytes) || !reader.AtEnd()) {
            return Fails(why, RecordFault::kBadValue);
        }
        return existed == 1 || (existed == 0 && type == 0 && bytes.empty()) ||
               Fails(why, RecordFault::kBadValueExisted);
    }
    case RecordKind::Keys:
    case RecordKind::KeysAsIs:
        return ParseKeyPath(path, 1, why) && ParseTree(reader, path, why);
    case RecordKind::File: {
        uint32_t existed = 0;
        uint32_t attributes = 0;
        std::string bytes;
        if (!ParseFilePath(path, why)) {
            return false;
        }
        // The bytes are followed by the file's creation and last-write times, or (a record of
        // an earlier release) by nothing.
        if (!reader.Number(&existed) || !reader.Number(&attributes) || !reader.Bytes(&bytes) ||
            (reader.Left() != 0 && reader.Left() != 16)) {
            return Fails(why, RecordFault::kBadFile);
        }
        if (existed == 0) {
            return (attributes == 0 && bytes.empty()) ||
                   Fails(why, RecordFault::kAbsentFileHoldsBytes);
        }
        return (existed == 1 && (attributes & ~kRestorableAttributes) == 0) ||
               Fails(why, RecordFault::kBadAttributes);
    }
    }
    return Fails(why, RecordFault::kUnknownKind);
} catch (const std::bad_alloc&) {
    return Fails(why, RecordFault::kOutOfMemory);
}

LONG UndoRecord(const std::string& record) {
    RecordReader reader(record.data(), record.size());
    uint32_t kind = 0;
    std::wstring path;
    if (!reader.Number(&kind) || !reader.Text(&path)) {
        return ERROR_INVALID_DATA;
    }
    switch (static_cast<RecordKind>(kind)) {
    case RecordKind::KeyAbsent:
        return UndoKeyAbsent(path);
    case RecordKind::Value:
        return UndoValue(reader, path);
    case RecordKind::Keys:
        return UndoKeys(reader, path);
    case RecordKind::File:
        return UndoFile(reader, path);
    case RecordKind::KeysAsIs: {
        // What is there now goes first; then the saved tree comes back whole.
        const LONG removed = UndoKeyAbsent(path);
        return removed != ERROR_SUCCESS ? removed : UndoKeys(reader, path);
    }
    }
    return ERROR_INVALID_DATA;
}

} // namespace change
} // namespace cordreg
