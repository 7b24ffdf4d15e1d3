// The plug-in settings key: its levels, the one way to open it, its values and readers.
#pragma once

#include "common/plugin_constants.h"
#include "registry/key_holder.h"

#include <windows.h>
#include <cstddef>

namespace cordreg {

// The plug-in settings key (kPluginKeyPath below HKEY_LOCAL_MACHINE), reached level by level.
inline constexpr size_t kPluginKeyDepth = LevelCount(kPluginKeyPath);
struct PluginSettingsKey {
    KeyHolder levels[kPluginKeyDepth];
    HKEY Get() const { return levels[kPluginKeyDepth - 1].Get(); }
};
// Opens the levels in turn, level i with masks[i]; from level createFrom on a level that cannot be
// opened is created, as change::OpenOrCreateLevel does (opened for reading and writing, its mask
// aside). 0 when every level was reached, else the first failure; the holders keep what was
// opened.
LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth],
                           size_t createFrom = kPluginKeyDepth);
// The plug-in settings key for writing: SOFTWARE with KEY_READ, every level below it opened or
// created.
inline LONG CreatePluginSettingsKey(PluginSettingsKey& key) {
    return OpenPluginSettingsKey(
        key, {KEY_READ, KEY_READ | KEY_WRITE, KEY_READ | KEY_WRITE, KEY_READ | KEY_WRITE}, 1);
}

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

// True when "HideSystemTrayIcon" can be read and is 0.
bool IsSysTrayEnabled();
// The body of ShowSysTray: writes "HideSystemTrayIcon" (0 when show) into the plug-in settings
// key, which must exist; true when written.
bool ShowSysTrayIcon(bool show);

} // namespace cordreg
