// The plug-in settings key and the system-tray switch.
#include "common/plugin_constants.h"
#include "change/change.h"
#include "registry/registry_text.h"
#include "settings/settings.h"

namespace cordreg {

const char* const kPluginKeyLevels[kPluginKeyDepth] = {"SOFTWARE", "Orvane", "Cordane",
                                                       kPluginVersion};

LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth]) {
    return ReachKeyPath(key.levels, HKEY_LOCAL_MACHINE, kPluginKeyLevels, masks, kPluginKeyDepth);
}

LONG CreatePluginSettingsKey(PluginSettingsKey& key) {
    LONG result = key.levels[0].Open(HKEY_LOCAL_MACHINE, kPluginKeyLevels[0], kKeyRead);
    for (size_t i = 1; i < kPluginKeyDepth && result == ERROR_SUCCESS; ++i) {
        result =
            change::OpenOrCreateLevel(key.levels[i], key.levels[i - 1].Get(), kPluginKeyLevels[i]);
    }
    return result;
}

namespace {

template <typename Read> bool ReadPluginValue(Read read) noexcept {
    PluginSettingsKey key;
    return OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyRead}) == ERROR_SUCCESS &&
           read(key.Get());
}

} // namespace

bool ReadPluginNumber(const char* name, DWORD* value) noexcept {
    *value = 0;
    return ReadPluginValue([&](HKEY key) { return ReadRegistryNumber(key, name, value); });
}

bool ReadPluginText(const char* name, char* buffer, DWORD limit) noexcept {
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
    if (OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyReadWrite}) !=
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
