// Registry access of the library: the key holder, level-by-level key paths, the plug-in settings
// key.
#pragma once

#include <windows.h>
#include <cstddef>

namespace cordreg {

// Access masks the registry code passes.
inline constexpr REGSAM kKeyRead = 0x20019;      // KEY_READ
inline constexpr REGSAM kKeyReadWrite = 0x2001F; // KEY_READ | KEY_WRITE
inline constexpr REGSAM kKeyAllAccess = 0xF003F; // KEY_ALL_ACCESS

// Holds the ANSI form of any key name with its terminating zero. A name has at most 255
// characters (Wine takes 256), but a character takes up to two bytes in a double-byte code page and
// up to three in UTF-8: a buffer of 256 bytes makes RegEnumKeyExA answer ERROR_MORE_DATA for a
// Japanese name of 150 characters.
inline constexpr size_t kKeyNameBufferSize = 1024;

// Owns one open registry key; the empty holder holds null. Never copied or shared.
class KeyHolder {
public:
    KeyHolder() = default;
    ~KeyHolder();
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;

    // Opens name (one level or a backslash path) below parent. On failure the holder keeps what
    // it held; on success the previous handle is closed and the result is that close's result.
    LONG Open(HKEY parent, const char* name, REGSAM access);
    // The same through RegOpenKeyExW, for names outside the ANSI code page.
    LONG Open(HKEY parent, const wchar_t* name, REGSAM access);
    // Closes the held handle, if any, and returns RegCloseKey's result (0 when empty).
    LONG Close();
    // Deletes the subkey name of the held key with everything below it, depth first.
    LONG DeleteSubtree(const char* name);

    // Takes a handle: the previous one is closed and the close's result returned.
    LONG Reset(HKEY key);
    // Gives the handle up without closing it.
    HKEY Release();
    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// Lends a key the caller does not own to a holder, for DeleteSubtree; it is never closed here.
class BorrowedKey {
public:
    explicit BorrowedKey(HKEY key) { holder_.Reset(key); }
    ~BorrowedKey() { holder_.Release(); }
    BorrowedKey(const BorrowedKey&) = delete;
    BorrowedKey& operator=(const BorrowedKey&) = delete;
    KeyHolder& holder() { return holder_; }

private:
    KeyHolder holder_;
};

// Reaches name below parent with KEY_READ | KEY_WRITE, or creates it with all access when it
// cannot be opened (RegCreateKeyExA also opens a key that appeared in between).
LONG OpenOrCreateLevel(KeyHolder& level, HKEY parent, const char* name);

// Reaches count levels, names[i] below levels[i - 1] (levels[0] below root), one holder per
// level. Returns 0 when every level was reached, else the first failure; the holders keep
// what was opened and close it when the caller drops them.
LONG ReachKeyPath(KeyHolder* levels, HKEY root, const char* const* names, const REGSAM* masks,
                  size_t count);

// The plug-in settings key HKLM\SOFTWARE\Orvane\Cordane\1.4.1, reached level by level.
inline constexpr size_t kPluginKeyDepth = 4;
extern const char* const kPluginKeyLevels[kPluginKeyDepth];
struct PluginSettingsKey {
    KeyHolder levels[kPluginKeyDepth];
    HKEY Get() const { return levels[kPluginKeyDepth - 1].Get(); }
};
LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth]);
// The plug-in settings key for writing: SOFTWARE with KEY_READ, every level below it opened or
// created as OpenOrCreateLevel does.
LONG CreatePluginSettingsKey(PluginSettingsKey& key);

// Values of the plug-in settings key.
inline constexpr char kUseJava2IExplorerValue[] = "UseJava2IExplorer";
inline constexpr char kJavaHomeValue[] = "JavaHome";
// "JavaHome" is read with this limit in bytes: a longer runtime folder counts as unreadable.
inline constexpr DWORD kJavaHomeReadLimit = 256;
inline constexpr char kHideSystemTrayIconValue[] = "HideSystemTrayIcon";
// The class id that Internet Explorer's applet class was redirected to before this plug-in took
// it over; Unmake puts it back.
inline constexpr char kReplacedTreatAsValue[] = "IEPreviousTreatAs";

// Reads value name of the plug-in settings key, opened for reading, as ReadRegistryNumber and
// ReadRegistryText do; false (0, an empty text) when the key cannot be opened or the value read.
bool ReadPluginNumber(const char* name, DWORD* value) noexcept;
bool ReadPluginText(const char* name, char* buffer, DWORD limit) noexcept;

// 1 when "HideSystemTrayIcon" can be read and is 0, else 0.
int IsSysTrayEnabled();

} // namespace cordreg
