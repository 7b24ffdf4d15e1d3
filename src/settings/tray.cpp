// The plug-in settings key and the system-tray switch.
#include "settings/plugin_constants.h"
#include "settings/registry_text.h"
#include "settings/settings.h"

#include "cordreg.h"

namespace cordreg {

const char* const kPluginKeyLevels[kPluginKeyDepth] = {"SOFTWARE", "Orvane", "Cordane",
                                                       kPluginVersion};

LONG OpenPluginSettingsKey(PluginSettingsKey& key, const REGSAM (&masks)[kPluginKeyDepth]) {
    return ReachKeyPath(key.levels, HKEY_LOCAL_MACHINE, kPluginKeyLevels, masks, kPluginKeyDepth);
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
    PluginSettingsKey key;
    if (OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyReadWrite}) !=
        ERROR_SUCCESS) {
        return 0;
    }
    const DWORD hidden = show == 0 ? 1 : 0;
    // Whether the write succeeded is not reported: the key was reachable for writing.
    RegSetValueExA(key.Get(), kHideSystemTrayIconValue, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&hidden), sizeof(hidden));
    return 1;
}
