// Gives the plug-in settings key the runtime's "JavaHome" when it has none of its own.
#include "iexplorer/iexplorer.h"

#include "settings/registry_text.h"
#include "settings/plugin_constants.h"
#include "settings/settings.h"

namespace cordreg {
namespace {

// "JavaHome" is read into a 1024-byte buffer, but no more than 256 bytes of it.
constexpr DWORD kJavaHomeBufferSize = 1024;
constexpr DWORD kJavaHomeReadLimit = 256;

} // namespace

int EnsurePluginJavaHome() {
    KeyHolder software;
    KeyHolder orvane;
    if (ReachLevel(software, HKEY_LOCAL_MACHINE, "SOFTWARE", kKeyRead) != ERROR_SUCCESS ||
        ReachLevel(orvane, software.Get(), "Orvane", kKeyReadWrite) != ERROR_SUCCESS) {
        return 0;
    }
    KeyHolder cordane;
    KeyHolder version;
    if (OpenOrCreateLevel(cordane, orvane.Get(), "Cordane") != ERROR_SUCCESS ||
        OpenOrCreateLevel(version, cordane.Get(), kPluginVersion) != ERROR_SUCCESS) {
        return 0;
    }

    char javaHome[kJavaHomeBufferSize] = "";
    DWORD type = 0;
    DWORD size = kJavaHomeReadLimit;
    if (RegQueryValueExA(version.Get(), kJavaHomeValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(javaHome), &size) == ERROR_SUCCESS) {
        return 1; // an existing value is kept as it is
    }

    KeyHolder runtime;
    KeyHolder runtimeVersion;
    if (ReachLevel(runtime, orvane.Get(), "Java2 Runtime Environment", kKeyRead) != ERROR_SUCCESS ||
        ReachLevel(runtimeVersion, runtime.Get(), kPluginVersion, kKeyRead) != ERROR_SUCCESS) {
        return 0;
    }
    size = kJavaHomeReadLimit;
    if (RegQueryValueExA(runtimeVersion.Get(), kJavaHomeValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(javaHome), &size) != ERROR_SUCCESS ||
        !TerminateRegistryText(javaHome, size, kJavaHomeReadLimit)) {
        return 0;
    }
    return WriteRegistryText(version.Get(), kJavaHomeValue, javaHome) ? 1 : 0;
}

} // namespace cordreg
