// The plug-in settings key and the system-tray switch.
#include "common/plugin_constants.h"
#include "change/change.h"
#include "registry/registry_text.h"
#include "settings/settings.h"

namespace cordreg {

namespace {

// Splits the settings path into its levels, opens them one below the other and reads or writes
// single values in the last. The readers share ReadPluginValue, which opens the path anew for each
// call. ShowSysTrayIcon asks for write access on the last level only and creates no key.
constexpr auto kPluginKeyLevels = SplitPath<kPluginKeyDepth>(kPluginKeyPath);

} // namespace

LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth],
                           size_t createFrom) {
    HKEY parent = HKEY_LOCAL_MACHINE;
    for (size_t i = 0; i < kPluginKeyDepth; ++i) {
        // With createFrom 1, level 0 must exist and the levels after it may be created; with the
        // default, i < createFrom holds throughout and nothing is.
        CORDREG_RETURN_IF_WIN32_ERROR(
            i < createFrom ? key.levels[i].Open(parent, kPluginKeyLevels[i], masks[i])
                           : change::OpenOrCreateLevel(key.levels[i], parent, kPluginKeyLevels[i]));
        parent = key.levels[i].Get();
    }
    return ERROR_SUCCESS;
}

namespace {

template <typename Read> bool ReadPluginValue(Read read) noexcept {
    // The holders close on return, so read must not keep the handle it gets.
    PluginSettingsKey key;
    return OpenPluginSettingsKey(key, {KEY_READ, KEY_READ, KEY_READ, KEY_READ}) == ERROR_SUCCESS &&
           read(key.Get());
}

} // namespace

bool ReadPluginNumber(const char* name, DWORD* value) noexcept {
    *value = 0;
    return ReadPluginValue([&](HKEY key) { return ReadRegistryNumber(key, name, value); });
}

bool ReadPluginText(const char* name, char* buffer, DWORD limit) noexcept {
    // ReadRegistryText does not run when the key cannot be opened, so the buffer is emptied here
    // first.
    if (limit > 0) {
        buffer[0] = '\0';
    }
    return ReadPluginValue([&](HKEY key) { return ReadRegistryText(key, name, buffer, limit); });
}

bool IsSysTrayEnabled() {
    DWORD hidden = 0;
    return ReadPluginNumber(kHideSystemTrayIconValue, &hidden) && hidden == 0;
}

bool ShowSysTrayIcon(bool show) {
    PluginSettingsKey key;
    if (OpenPluginSettingsKey(key, {KEY_READ, KEY_READ, KEY_READ, KEY_READ | KEY_WRITE}) !=
        ERROR_SUCCESS) {
        return false;
    }
    const DWORD hidden = show ? 0 : 1;
    // A key open for writing can still refuse the write (deleted by another program meanwhile):
    // the switch is recorded only when the value was written.
    return change::SetValue(key.Get(), kHideSystemTrayIconValue, REG_DWORD, &hidden,
                            sizeof(hidden)) == ERROR_SUCCESS;
}

} // namespace cordreg
