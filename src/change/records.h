// What one change replaced: records in the order they were made, each a byte string that the
// journal keeps and the undo reads back. Internal to the change layer.
#pragma once

#include "registry/predefined_roots.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cordreg {
namespace change {

enum class RecordKind : uint32_t {
    KeyAbsent = 1, // path: a key that did not exist; undo deletes it with everything below it
    Value = 2,     // path, name, existed, type, bytes: a value as it was
    Keys = 3,      // path, tree: a key with everything below it; undo recreates what is missing
    File = 4,      // path, existed, attributes, bytes, times: a file as it was
    KeysAsIs = 5,  // path, tree: a key with everything below it; undo puts back exactly that
};

// Appends to a record: numbers little-endian, texts as a count of UTF-16 units and the units.
class RecordWriter {
public:
    void Number(uint32_t value);
    void Text(const std::wstring& text);
    void Bytes(const void* data, size_t size);
    // Overwrites a number written earlier at offset.
    void Patch(size_t offset, uint32_t value);
    size_t Size() const { return bytes_.size(); }
    std::string& Get() { return bytes_; }

private:
    std::string bytes_;
};

// Reads a record back; every read is bounded by the record, and a short record fails.
class RecordReader {
public:
    RecordReader(const char* data, size_t size) : data_(data), size_(size) {}
    bool Number(uint32_t* value);
    bool Text(std::wstring* text);
    bool Bytes(std::string* bytes);
    bool AtEnd() const { return offset_ == size_; }
    size_t Left() const { return size_ - offset_; }

private:
    const char* data_;
    size_t size_;
    size_t offset_ = 0;
};

// A file's creation and last-write times, which the undo puts back with its bytes.
struct FileTimes {
    FILETIME created = {};
    FILETIME written = {};
};

// Reads a whole file and, when given, its attributes and times; false when it cannot.
bool ReadWholeFile(const std::wstring& path, std::string* bytes, DWORD* attributes,
                   FileTimes* times = nullptr);

// The attributes a file record keeps: those SetFileAttributes can put back.
inline constexpr DWORD kRestorableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
    FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What is wrong with a record that does not parse; change/reasons.cpp has the texts.
enum class RecordFault : unsigned char {
    kNone,
    kNoRoot,
    kWholeRoot,
    kBadKeyLevel,
    kNotAKeyPath,
    kKeyPathTooShort,
    kNotAFullPath,
    kBadFileName,
    kControlCharacter,
    kTooManyValues,
    kBadSavedValue,
    kBadSavedKeyName,
    kTreeNotNamedAsPath,
    kTooManySubkeys,
    kTreeTooDeep,
    kBytesAfterTree,
    kARecordIsCutBeforeIts,
    kBytesAfterKey,
    kBadValue,
    kBadValueExisted,
    kBadFile,
    kAbsentFileHoldsBytes,
    kBadAttributes,
    kUnknownKind,
    kOutOfMemory,
};

// Checks one record read back from a journal that may be damaged or forged, without acting on
// it: its kind, every length and count within the record and the registry's limits, texts
// without a zero inside, key paths and file paths in the shapes the layer writes, a saved tree
// named as its path and no deeper than the registry nests. False, with why, when it does not
// parse; UndoRecord is given only records that did.
bool ParseRecord(const std::string& record, RecordFault* why);
// What a record that parsed would undo, for a person: "value <key>\<name>", "key <path>", ...
std::wstring DescribeRecord(const std::string& record);

// Undoes one record; 0 when the registry or the file is as the record says it was.
LONG UndoRecord(const std::string& record);

} // namespace change
} // namespace cordreg
