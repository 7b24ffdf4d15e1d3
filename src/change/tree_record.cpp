// The saved tree of a key: a key's name, its values, the count of its subkeys, then each subkey
// the same way, depth first. Written here, checked here when read back, and put back here.
#include "change/tree_record_internal.h"

#include "change/object_names.h"
#include "change/records_internal.h"
#include "common/result.h"
#include "common/text.h"
#include "registry/key_holder.h"

#include <cwchar>
#include <memory>
#include <vector>

namespace cordreg {
namespace change {
namespace {

// The registry nests keys 512 levels deep.
constexpr size_t kMaxDepth = 512;

// Writes the values of key: their count, then name, type and bytes of each; subkeys is how many
// subkeys it has. The counts bound the enumerations, which so need no call that finds nothing.
LONG SaveValues(HKEY key, RecordWriter& record, DWORD* subkeys) {
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    CORDREG_RETURN_IF_WIN32_ERROR(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr,
                                                   nullptr, &count, &longestName, &longestData,
                                                   nullptr, nullptr));
    const size_t countAt = record.Size();
    record.Number(0);
    std::wstring name(longestName + 1, L'\0');
    std::string data(longestData, '\0');
    uint32_t saved = 0;
    for (DWORD index = 0; index < count; ++index) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(key, index, &name[0], &nameSize, nullptr, &type,
                          data.empty() ? nullptr : reinterpret_cast<BYTE*>(&data[0]), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        // Also a value that grew in between: the save is not complete.
        CORDREG_RETURN_IF_WIN32_ERROR(result);
        record.Text(std::wstring(name.data(), nameSize));
        record.Number(type);
        record.Bytes(data.data(), dataSize);
        ++saved;
    }
    record.Patch(countAt, saved);
    return ERROR_SUCCESS;
}

// Writes the values of one saved key: count, then name, type and bytes of each.
LONG RestoreValues(RecordReader& reader, HKEY key, bool write) {
    uint32_t count = 0;
    if (!reader.Number(&count)) {
        return ERROR_INVALID_DATA;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::wstring name;
        uint32_t type = 0;
        std::string bytes;
        if (!reader.Text(&name) || !reader.Number(&type) || !reader.Bytes(&bytes)) {
            return ERROR_INVALID_DATA;
        }
        if (!write) {
            continue;
        }
        CORDREG_RETURN_IF_WIN32_ERROR(RegSetValueExW(key, name.c_str(), 0, type,
                                                     reinterpret_cast<const BYTE*>(bytes.data()),
                                                     static_cast<DWORD>(bytes.size())));
    }
    return ERROR_SUCCESS;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The values of one saved key: a count no larger than the bytes left allow, then each value.
bool ParseValues(RecordReader& reader, RecordFault* why) {
    uint32_t count = 0;
    // A value takes at least a name's count, a type and a size.
    if (!reader.Number(&count) || count > reader.Left() / 12) {
        return Fails(why, RecordFault::kTooManyValues);
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::wstring name;
        uint32_t type = 0;
        std::string bytes;
        if (!ReadText(reader, kMaxValueName, &name) || !reader.Number(&type) ||
            !reader.Bytes(&bytes)) {
            return Fails(why, RecordFault::kBadSavedValue);
        }
    }
    return true;
}

} // namespace

// Saves the key name below parent with everything below it, depth first, without recursion: a
// hostile tree may be deeper than the stack allows. ERROR_FILE_NOT_FOUND when there is no key.
LONG SaveTree(HKEY parent, const char* name, RecordWriter& record) {
    struct Level {
        KeyHolder key;
        DWORD index = 0;
        DWORD subkeys = 0;
        size_t countAt = 0;
        uint32_t count = 0;
    };
    std::vector<std::unique_ptr<Level>> levels;
    auto enter = [&](HKEY under, const std::wstring& keyName) -> LONG {
        auto level = std::make_unique<Level>();
        HKEY opened = nullptr;
        CORDREG_RETURN_IF_WIN32_ERROR(RegOpenKeyExW(under, keyName.c_str(), 0, KEY_READ, &opened));
        level->key.Reset(opened);
        record.Text(keyName);
        CORDREG_RETURN_IF_WIN32_ERROR(SaveValues(opened, record, &level->subkeys));
        level->countAt = record.Size();
        record.Number(0);
        levels.push_back(std::move(level));
        return ERROR_SUCCESS;
    };
    LONG result = enter(parent, Widen(name));
    while (result == ERROR_SUCCESS && !levels.empty()) {
        Level& deepest = *levels.back();
        wchar_t subkey[256]; // the longest key name with its terminating zero
        DWORD size = 256;
        result = deepest.index < deepest.subkeys
                     ? RegEnumKeyExW(deepest.key.Get(), deepest.index, subkey, &size, nullptr,
                                     nullptr, nullptr, nullptr)
                     : ERROR_NO_MORE_ITEMS;
        if (result == ERROR_SUCCESS) {
            // A name with a zero character in it opens as the key it is in: a walk by name
            // would go round in a circle, and nothing by name reaches it to save or delete.
            if (std::wcslen(subkey) != size) {
                return ERROR_INVALID_DATA;
            }
            deepest.index++;
            deepest.count++;
            result = enter(deepest.key.Get(), std::wstring(subkey, size));
            continue;
        }
        if (result != ERROR_NO_MORE_ITEMS) {
            break;
        }
        record.Patch(deepest.countAt, deepest.count);
        levels.pop_back();
        result = ERROR_SUCCESS;
    }
    return result;
}

// Recreates what is missing of a saved tree below the parent at path. The tree is saved depth
// first: a key's name, its values, the count of its subkeys, then each subkey the same way. A
// key that is still there lost nothing (a deletion takes a key with its values at once), so only
// keys that are missing get their values back.
LONG UndoKeys(RecordReader& reader, const std::wstring& path) {
    std::wstring parentPath;
    std::wstring ignored;
    if (!SplitPath(path, &parentPath, &ignored)) {
        return ERROR_INVALID_DATA;
    }
    struct Level {
        KeyHolder key;
        uint32_t subkeysLeft = 0;
    };
    UniqueKeyOrRoot parent;
    LONG result = OpenKeyAt(parentPath, KEY_READ | KEY_CREATE_SUB_KEY, parent.Put());
    if (result == ERROR_ACCESS_DENIED) {
        result =
            OpenKeyAt(parentPath, KEY_READ, parent.Put()); // enough when nothing below is missing
    }
    CORDREG_RETURN_IF_WIN32_ERROR(result);
    std::vector<std::unique_ptr<Level>> levels;
    HKEY under = parent.Get();
    for (;;) {
        std::wstring name;
        if (!reader.Text(&name)) {
            return ERROR_INVALID_DATA;
        }
        auto level = std::make_unique<Level>();
        // A key that is still there is only opened, with as little access as will do to create
        // a missing subkey: it may grant no more (a key that refused its deletion).
        HKEY opened = nullptr;
        bool created = false;
        result = RegOpenKeyExW(under, name.c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY, &opened);
        if (result == ERROR_ACCESS_DENIED) {
            result = RegOpenKeyExW(under, name.c_str(), 0, KEY_READ, &opened);
        }
        if (result == ERROR_FILE_NOT_FOUND) {
            DWORD disposition = 0;
            result = RegCreateKeyExW(under, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &opened, &disposition);
            created = true;
        }
        CORDREG_RETURN_IF_WIN32_ERROR(result);
        level->key.Reset(opened);
        CORDREG_RETURN_IF_WIN32_ERROR(RestoreValues(reader, opened, created));
        if (!reader.Number(&level->subkeysLeft)) {
            return ERROR_INVALID_DATA;
        }
        levels.push_back(std::move(level));
        // Done with every finished level; the next name belongs to the deepest unfinished one.
        while (!levels.empty() && levels.back()->subkeysLeft == 0) {
            levels.pop_back();
        }
        if (levels.empty()) {
            return reader.AtEnd() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
        }
        levels.back()->subkeysLeft--;
        under = levels.back()->key.Get();
    }
}

// A saved tree, depth first, below path: its top key is named as the path's last level.
bool ParseTree(RecordReader& reader, const std::wstring& path, RecordFault* why) {
    uint32_t left[kMaxDepth]; // subkeys still to come at each open level
    size_t depth = 0;
    for (;;) {
        std::wstring name;
        if (!ReadText(reader, kMaxKeyName, &name) || name.empty() ||
            name.find(L'\\') != std::wstring::npos) {
            return Fails(why, RecordFault::kBadSavedKeyName);
        }
        if (depth == 0 && !EqualNoCase(name, path.substr(path.rfind(L'\\') + 1))) {
            return Fails(why, RecordFault::kTreeNotNamedAsPath);
        }
        if (!ParseValues(reader, why)) {
            return false;
        }
        uint32_t subkeys = 0;
        // A key takes at least its name's count and two counts.
        if (!reader.Number(&subkeys) || subkeys > reader.Left() / 12) {
            return Fails(why, RecordFault::kTooManySubkeys);
        }
        if (depth == kMaxDepth) {
            return Fails(why, RecordFault::kTreeTooDeep);
        }
        left[depth++] = subkeys;
        while (depth != 0 && left[depth - 1] == 0) {
            --depth;
        }
        if (depth == 0) {
            return reader.AtEnd() || Fails(why, RecordFault::kBytesAfterTree);
        }
        left[depth - 1]--;
    }
}

} // namespace change
} // namespace cordreg
