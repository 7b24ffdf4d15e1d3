// Gives the plug-in settings key the runtime's "JavaHome" when it has none of its own.
#include "iexplorer/iexplorer.h"

#include "change/change.h"
#include "registry/registry_text.h"
#include "common/plugin_constants.h"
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
    KeyHolder& software = key.levels[0];
    KeyHolder& orvane = key.levels[1];
    if (software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", kKeyRead) != ERROR_SUCCESS ||
        orvane.Open(software.Get(), "Orvane", kKeyReadWrite) != ERROR_SUCCESS) {
        return false;
    }
    KeyHolder& cordane = key.levels[2];
    KeyHolder& version = key.levels[3];
    if (change::OpenOrCreateLevel(cordane, orvane.Get(), "Cordane") != ERROR_SUCCESS ||
        change::OpenOrCreateLevel(version, cordane.Get(), kPluginVersion) != ERROR_SUCCESS) {
        return false;
    }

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
    if (runtime.Open(orvane.Get(), "Java2 Runtime Environment", kKeyRead) != ERROR_SUCCESS ||
        runtimeVersion.Open(runtime.Get(), kPluginVersion, kKeyRead) != ERROR_SUCCESS) {
        return false;
    }
    if (!ReadRegistryText(runtimeVersion.Get(), kJavaHomeValue, javaHome, kJavaHomeReadLimit)) {
        return false;
    }
    return change::SetText(version.Get(), kJavaHomeValue, javaHome);
}

} // namespace cordreg
