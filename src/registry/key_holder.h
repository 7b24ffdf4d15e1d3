// The key holder, the level-by-level walk to a key, and the observer of the keys holders open
// and close.
#pragma once

#include <windows.h>
#include <cstddef>

#include "common/owner.h"

namespace cordreg {

// Holds the ANSI form of any key name with its terminating zero. A name has at most 255
// characters (Wine takes 256), but a character takes up to two bytes in a double-byte code page and
// up to three in UTF-8: a buffer of 256 bytes makes RegEnumKeyExA answer ERROR_MORE_DATA for a
// Japanese name of 150 characters.
inline constexpr size_t kKeyNameBufferSize = 1024;

// Told of every key a KeyHolder opens and of every key it closes, on the thread that installed
// it. The change layer installs one while a change runs: a key's name then follows from its
// parent's without asking the registry.
class KeyObserver {
public:
    // key was opened as name (one level or a backslash path) below parent.
    virtual void Opened(HKEY key, HKEY parent, const char* name) noexcept = 0;
    virtual void Opened(HKEY key, HKEY parent, const wchar_t* name) noexcept = 0;
    // key is about to be closed: its handle's value may name another key next.
    virtual void Closing(HKEY key) noexcept = 0;

protected:
    ~KeyObserver() = default;
};

// Installs observer (null: none) for this thread's holders; one thread at a time has one.
void ObserveKeys(KeyObserver* observer) noexcept;

// Owns one open registry key; the empty holder holds null. Never copied or shared.
class KeyHolder {
public:
    KeyHolder() = default;
    ~KeyHolder();
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;

    // Opens name (one level or a backslash path) below parent, through RegOpenKeyExA or, for
    // names outside the ANSI code page, RegOpenKeyExW. On failure the holder keeps what it held;
    // on success the previous handle is closed and the result is that close's result.
    LONG Open(HKEY parent, const char* name, REGSAM access) { return OpenAs(parent, name, access); }
    LONG Open(HKEY parent, const wchar_t* name, REGSAM access) {
        return OpenAs(parent, name, access);
    }
    // Closes the held handle, if any, and returns RegCloseKey's result (0 when empty).
    LONG Close() noexcept;

    // Takes a handle: the previous one is closed and the close's result returned.
    LONG Reset(HKEY key) noexcept;
    // Gives the handle up without closing it.
    HKEY Release() noexcept;
    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    template <typename Char> LONG OpenAs(HKEY parent, const Char* name, REGSAM access);

    HKEY key_ = nullptr;
};

// Traits of a key that may be one of the predefined roots, which advapi32 maps and which are never
// closed; any other key is closed as a KeyHolder closes it, so the observer hears of it.
struct KeyOrRootTraits {
    using Handle = HKEY;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle key) noexcept { return key != nullptr; }
    static void Close(Handle key) noexcept;
};
using UniqueKeyOrRoot = Owner<KeyOrRootTraits>;

// Reaches count levels, names[i] below levels[i - 1] (levels[0] below root), one holder per
// level. Returns 0 when every level was reached, else the first failure; the holders keep
// what was opened and close it when the caller drops them.
LONG ReachKeyPath(KeyHolder* levels, HKEY root, const char* const* names, const REGSAM* masks,
                  size_t count);

} // namespace cordreg
