// The names of the keys a change writes: asked of the object manager at most once while a handle
// is open, or derived from the key it was reached from and the path below it.
#include "change/key_names_internal.h"

#include "change/object_names.h"
#include "change/scope_internal.h"
#include "common/text.h"
#include "registry/predefined_roots.h"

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

// What the change that runs knows of keys, from its start (StartNames) to its end (ForgetAllKeys).
// One change at a time runs in the process, and only its own thread reaches these
// (ThisThreadsChange). Made in place rather than as a static object, which would be destroyed
// again at the process's exit after every change has emptied it.
struct Names {
    std::vector<KnownKey> keys;
    std::vector<RootPath> rootPaths;
};
alignas(Names) unsigned char g_namesSpace[sizeof(Names)];

// Out of line, and the same address however often it is asked: each use of the names is a call,
// not one more address in the DLL's relocations.
[[gnu::noinline, gnu::const]] void* NamesSpace() {
    return g_namesSpace;
}

Names& TheNames() {
    return *std::launder(static_cast<Names*>(NamesSpace()));
}

KnownKey* FindKnown(HKEY key) {
    if (ThisThreadsChange() == nullptr || key == nullptr) {
        return nullptr;
    }
    for (KnownKey& known : TheNames().keys) {
        if (known.key == key) {
            return &known;
        }
    }
    return nullptr;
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
    for (const RootPath& asked : TheNames().rootPaths) {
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

// Whether a key's name is its parent's name and the path it was opened by. Not in a 32-bit
// process on 64-bit Windows, whose opens below HKLM\SOFTWARE and some class keys the system
// redirects to their Wow6432Node.
bool NamesFollowPaths() {
    return !RunsUnderWow64();
}

// Told by a KeyHolder before it closes key: the handle's value may name another key next, so what
// the change knew of it goes.
void Forget(HKEY key) noexcept {
    if (ThisThreadsChange() == nullptr || key == nullptr) {
        return;
    }
    std::vector<KnownKey>& keys = TheNames().keys;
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

bool IsNewKey(HKEY key) {
    const KnownKey* known = FindKnown(key);
    return known != nullptr && known->isNew;
}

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
        TheNames().keys.push_back(std::move(seen));
        return true;
    }
    // Up the keys it was reached from to one whose name is known, or is to be asked.
    std::vector<KnownKey*> chain{known};
    while (chain.back()->path.empty() && chain.back()->parent != nullptr &&
           chain.size() <= TheNames().keys.size()) {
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
            TheNames().rootPaths.push_back({top.root, top.below, top.path});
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
        TheNames().keys.push_back(std::move(known));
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

void StartNames(const std::wstring& softwareName) {
    Names* names = new (NamesSpace()) Names();
    if (softwareName.empty()) {
        return;
    }
    try {
        names->rootPaths.push_back({HKEY_LOCAL_MACHINE, L"SOFTWARE", softwareName});
    } catch (...) {
        names->~Names();
        throw;
    }
}

void ForgetAllKeys() noexcept {
    TheNames().~Names();
}

KeyObserver* HolderNames() noexcept {
    return &g_holderObserver;
}

} // namespace change
} // namespace cordreg
