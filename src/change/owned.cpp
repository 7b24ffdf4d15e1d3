// What a change journal of this library may name: keys in the registry trees that the exports
// write (the footprint table) and the plug-in's files in the folders the library finds. A journal
// the library wrote holds nothing else, so a record of anything else is damage or a forgery.
#include "change/owned_internal.h"

#include "change/journal.h"
#include "change/object_names.h"
#include "change/records.h"
#include "common/plugin_constants.h"
#include "footprint/footprint.h"
#include "registry/key_holder.h"

#include <cstring>
#include <cwchar>

namespace cordreg {
namespace change {
namespace {

PluginFolderTest g_pluginFolderTest = nullptr;

// The level WoW64 redirects a 32-bit process to.
constexpr char kRedirected[] = "Wow6432Node";

// Whether the length characters at text are the ASCII text at ascii, letter case aside. Only
// ASCII letters are folded: a name the registry or the file system would fold further is not
// taken for the library's.
bool SameText(const wchar_t* text, size_t length, const char* ascii) {
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i] >= L'a' && text[i] <= L'z' ? text[i] - (L'a' - L'A') : text[i];
        const char a = ascii[i] >= 'a' && ascii[i] <= 'z' ? ascii[i] - ('a' - 'A') : ascii[i];
        if (a == '\0' || c != static_cast<unsigned char>(a)) {
            return false;
        }
    }
    return true;
}

enum class Relation { kNone, kAbove, kAtOrBelow };

// How the key at below (levels below a root) relates to the tree at tree below the same root.
// Under WoW64 the system redirects a 32-bit process's keys below some levels to a Wow6432Node
// that the tree does not name: that level is passed over, but is never itself above a tree.
Relation Relate(const wchar_t* below, const char* tree) {
    bool redirected = false;
    for (;;) {
        if (*tree == '\0') {
            return Relation::kAtOrBelow;
        }
        if (*below == L'\0') {
            return redirected ? Relation::kNone : Relation::kAbove;
        }
        const size_t length = std::wcscspn(below, L"\\");
        const size_t level = std::strcspn(tree, "\\");
        redirected = !(length == level && SameText(below, length, tree));
        if (!redirected) {
            tree += level + (tree[level] == '\\' ? 1 : 0);
        } else if (!RunsUnderWow64() || length != sizeof(kRedirected) - 1 ||
                   !SameText(below, length, kRedirected)) {
            return Relation::kNone;
        }
        below += length + (below[length] == L'\\' ? 1 : 0);
    }
}

// How the key at below under root relates to the trees that the exports write: at or below one
// of them, above one, or neither.
Relation RelateToTrees(HKEY root, const std::wstring& below) {
    Relation best = Relation::kNone;
    for (size_t t = 0; t < footprint::kTreeCount; ++t) {
        const footprint::Tree& tree = footprint::kTrees[t];
        if (tree.root == root && tree.access == footprint::Access::kWrite) {
            const Relation relation = Relate(below.c_str(), tree.path);
            best = relation > best ? relation : best;
        }
    }
    return best;
}

// Whether the open key at below under root, which lies above written trees, holds nothing that
// a change creating it would not have made: no value, and no subkey but those on the way down
// to the trees or in them.
bool HoldsOnlyTheWayDown(HKEY key, HKEY root, const std::wstring& below) {
    DWORD values = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        values != 0) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG result =
            RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return true;
        }
        if (result != ERROR_SUCCESS) {
            return false;
        }
        std::wstring child = below;
        child += L'\\';
        child.append(name, length);
        const Relation relation = RelateToTrees(root, child);
        if (relation == Relation::kNone) {
            return false;
        }
        KeyHolder opened;
        if (relation == Relation::kAbove && (opened.Open(key, name, KEY_READ) != ERROR_SUCCESS ||
                                             !HoldsOnlyTheWayDown(opened.Get(), root, child))) {
            return false;
        }
    }
}

// A key that a record of the library may name at root as below: in a written tree, or (absent,
// for a record that the change created it) above one and holding only the way down.
bool IsOwnedKey(const std::wstring& path, HKEY root, const std::wstring& below, bool absent) {
    const Relation relation = RelateToTrees(root, below);
    if (relation != Relation::kAbove) {
        return relation == Relation::kAtOrBelow;
    }
    if (!absent) {
        return false;
    }
    HKEY opened = nullptr;
    const LONG result = OpenKeyAt(path, KEY_READ, &opened);
    if (result == ERROR_FILE_NOT_FOUND) {
        return true; // not there: its undo deletes nothing
    }
    KeyHolder key;
    key.Reset(opened);
    return result == ERROR_SUCCESS && HoldsOnlyTheWayDown(key.Get(), root, below);
}

// A file of one of the plug-in's families, in a folder the library finds.
bool IsPluginFile(const std::wstring& path) {
    const size_t start = path.rfind(L'\\') + 1;
    const wchar_t* name = path.c_str() + start;
    const size_t length = path.size() - start;
    for (const char* pattern : PluginFilePatterns) {
        const size_t head = std::strcspn(pattern, "*");
        const size_t tail = std::strlen(pattern) - head - 1;
        if (length >= head + tail && SameText(name, head, pattern) &&
            SameText(name + length - tail, tail, pattern + head + 1)) {
            return g_pluginFolderTest != nullptr && g_pluginFolderTest(path);
        }
    }
    return false;
}

} // namespace

void SetPluginFolderTest(PluginFolderTest test) noexcept {
    g_pluginFolderTest = test;
}

bool OwnedPlaces::Hold(const std::string& record) {
    RecordReader reader(record.data(), record.size());
    uint32_t kind = 0;
    std::wstring path;
    reader.Number(&kind);
    reader.Text(&path);
    if (static_cast<RecordKind>(kind) == RecordKind::File) {
        return IsPluginFile(path);
    }
    const bool absent = static_cast<RecordKind>(kind) == RecordKind::KeyAbsent;
    HKEY root = nullptr;
    if (OpenRootMark(path, &root) == ERROR_SUCCESS) {
        return path.size() > 10 && IsOwnedKey(path, root, path.substr(10), absent);
    }
    // The object manager's name: below the name of a tree's first level, as this process's root
    // maps it (a root itself has no name to ask; KeyHolder opens the level).
    if (names_.empty()) {
        names_.resize(footprint::kTreeCount);
        for (size_t t = 0; t < footprint::kTreeCount; ++t) {
            const footprint::Tree& tree = footprint::kTrees[t];
            const std::string first(tree.path, std::strcspn(tree.path, "\\"));
            KeyHolder key;
            if (key.Open(tree.root, first.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS ||
                !KeyPath(key.Get(), &names_[t])) {
                names_[t].clear();
            }
        }
    }
    for (size_t t = 0; t < footprint::kTreeCount; ++t) {
        const footprint::Tree& tree = footprint::kTrees[t];
        const std::wstring& name = names_[t];
        if (tree.access != footprint::Access::kWrite || name.empty() || path.size() < name.size() ||
            CompareStringOrdinal(path.data(), static_cast<int>(name.size()), name.data(),
                                 static_cast<int>(name.size()), TRUE) != CSTR_EQUAL ||
            (path.size() > name.size() && path[name.size()] != L'\\')) {
            continue;
        }
        std::wstring below(tree.path, tree.path + std::strcspn(tree.path, "\\"));
        below.append(path, name.size(), std::wstring::npos);
        if (IsOwnedKey(path, tree.root, below, absent)) {
            return true;
        }
    }
    return false;
}

} // namespace change
} // namespace cordreg
