// Gives the plug-in settings key the runtime's "JavaHome" when it has none of its own.
#include "iexplorer/iexplorer.h"

#include "change/change.h"
#include "registry/registry_text.h"
#include "common/plugin_constants.h"
#include "settings/runtimes.h"
#include "settings/settings.h"

namespace cordreg {
namespace {

// "JavaHome" is read into a 1024-byte buffer, but no more than kJavaHomeReadLimit bytes of it.
constexpr DWORD kJavaHomeBufferSize = 1024;

} // namespace

bool EnsurePluginJavaHome() {
    PluginSettingsKey reached;
    return EnsurePluginJavaHome(reached);
}

bool EnsurePluginJavaHome(PluginSettingsKey& key) {
    // SOFTWARE and the vendor's key must exist; the levels below are created when missing.
    if (OpenPluginSettingsKey(
            key, {KEY_READ, KEY_READ | KEY_WRITE, KEY_READ | KEY_WRITE, KEY_READ | KEY_WRITE}, 2) !=
        ERROR_SUCCESS) {
        return false;
    }
    KeyHolder& orvane = key.levels[1];
    KeyHolder& version = key.levels[kPluginKeyDepth - 1];

    char javaHome[kJavaHomeBufferSize] = "";
    // Any value that the query can hand back within the limit is kept as it is, terminated or
    // not: this asks whether there is one, it does not read a text.
    DWORD type = 0;
    DWORD size = kJavaHomeReadLimit;
    if (RegQueryValueExA(version.Get(), kJavaHomeValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(javaHome), &size) == ERROR_SUCCESS) {
        return true;
    }

    KeyHolder runtime;
    KeyHolder runtimeVersion;
    if (runtime.Open(orvane.Get(), kRuntimeListName, KEY_READ) != ERROR_SUCCESS ||
        runtimeVersion.Open(runtime.Get(), kPluginVersion, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    if (!ReadRegistryText(runtimeVersion.Get(), kJavaHomeValue, javaHome, kJavaHomeReadLimit)) {
        return false;
    }
    return change::SetText(version.Get(), kJavaHomeValue, javaHome);
}

} // namespace cordreg
