// Gives the plug-in settings key the runtime's "JavaHome" when it has none of its own.
#include "iexplorer/iexplorer.h"

#include "settings/registry_text.h"
#include "settings/plugin_constants.h"
#include "settings/settings.h"

namespace cordreg {
namespace {

// "JavaHome" is read into a 1024-byte buffer, but no more than kJavaHomeReadLimit bytes of it.
constexpr DWORD kJavaHomeBufferSize = 1024;

} // namespace

int EnsurePluginJavaHome() {
    KeyHolder software;
    KeyHolder orvane;
    if (software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", kKeyRead) != ERROR_SUCCESS ||
        orvane.Open(software.Get(), "Orvane", kKeyReadWrite) != ERROR_SUCCESS) {
        return 0;
    }
    KeyHolder cordane;
    KeyHolder version;
    if (OpenOrCreateLevel(cordane, orvane.Get(), "Cordane") != ERROR_SUCCESS ||
        OpenOrCreateLevel(version, cordane.Get(), kPluginVersion) != ERROR_SUCCESS) {
        return 0;
    }

    char javaHome[kJavaHomeBufferSize] = "";
    // Any value that the query can hand back within the limit is kept as it is, terminated or
    // not: this asks whether there is one, it does not read a text.
    DWORD type = 0;
    DWORD size = kJavaHomeReadLimit;
    if (RegQueryValueExA(version.Get(), kJavaHomeValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(javaHome), &size) == ERROR_SUCCESS) {
        return 1;
    }

    KeyHolder runtime;
    KeyHolder runtimeVersion;
    if (runtime.Open(orvane.Get(), "Java2 Runtime Environment", kKeyRead) != ERROR_SUCCESS ||
        runtimeVersion.Open(runtime.Get(), kPluginVersion, kKeyRead) != ERROR_SUCCESS) {
        return 0;
    }
    if (!ReadRegistryText(runtimeVersion.Get(), kJavaHomeValue, javaHome, kJavaHomeReadLimit)) {
        return 0;
    }
    return WriteRegistryText(version.Get(), kJavaHomeValue, javaHome) ? 1 : 0;
}

} // namespace cordreg
