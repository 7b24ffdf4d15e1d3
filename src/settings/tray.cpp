// The plug-in settings key and the system-tray switch.
#include "settings/plugin_constants.h"
#include "settings/change.h"
#include "settings/registry_text.h"
#include "settings/settings.h"

#include "cordreg.h"

namespace cordreg {

const char* const kPluginKeyLevels[kPluginKeyDepth] = {"SOFTWARE", "Orvane", "Cordane",
                                                       kPluginVersion};

LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth]) {
    return ReachKeyPath(key.levels, HKEY_LOCAL_MACHINE, kPluginKeyLevels, masks, kPluginKeyDepth);
}

LONG CreatePluginSettingsKey(PluginSettingsKey& key) {
    LONG result = ReachLevel(key.levels[0], HKEY_LOCAL_MACHINE, kPluginKeyLevels[0], kKeyRead);
    for (size_t i = 1; i < kPluginKeyDepth && result == ERROR_SUCCESS; ++i) {
        result = OpenOrCreateLevel(key.levels[i], key.levels[i - 1].Get(), kPluginKeyLevels[i]);
    }
    return result;
}

int IsSysTrayEnabled() {
    PluginSettingsKey key;
    if (OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyRead}) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD hidden = 0;
    if (!ReadRegistryNumber(key.Get(), kHideSystemTrayIconValue, &hidden)) {
        return 0;
    }
    return hidden == 0 ? 1 : 0;
}

} // namespace cordreg

extern "C" int __cdecl ShowSysTray(int show) {
    using namespace cordreg;
    return change::RunChange([show]() {
        PluginSettingsKey key;
        if (OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyReadWrite}) !=
            ERROR_SUCCESS) {
            return 0;
        }
        const DWORD hidden = show == 0 ? 1 : 0;
        // A key open for writing can still refuse the write (deleted by another program
        // meanwhile): the switch is recorded only when the value was written.
        return change::SetValue(key.Get(), kHideSystemTrayIconValue, REG_DWORD, &hidden,
                                sizeof(hidden)) == ERROR_SUCCESS
                   ? 1
                   : 0;
    });
}
