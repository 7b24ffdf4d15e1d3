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

// Opens name below parent for reading and writing, or creates it when it cannot be opened.
LONG OpenOrCreateLevel(KeyHolder& level, HKEY parent, const char* name) {
    if (ReachLevel(level, parent, name, kKeyReadWrite) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    HKEY created = nullptr;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        kKeyAllAccess, nullptr, &created, &disposition);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return level.Reset(created);
}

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
    const DWORD length = static_cast<DWORD>(lstrlenA(javaHome));
    return RegSetValueExA(version.Get(), kJavaHomeValue, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(javaHome), length + 1) == ERROR_SUCCESS
               ? 1
               : 0;
}

} // namespace cordreg
