// The footprint table: per export, in the order the reasons behind a failure look at the trees.
#include "footprint/footprint.h"

#include "common/plugin_constants.h"

#include <cstring>

namespace cordreg {
namespace footprint {
namespace {

// Internet Explorer: scripts 101 and 102, the console switch, the redirection kept in the
// settings key; the runtime is found below the vendor's key.
const Tree kIExplorer[] = {
    {HKEY_CLASSES_ROOT, kIExplorerAppletClassKey, Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Active Setup\\Installed Components", Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions", Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", Access::kWrite},
    {HKEY_LOCAL_MACHINE, kPluginKeyPath, Access::kWrite},
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM", Access::kWrite},
    {HKEY_LOCAL_MACHINE, kVendorKeyPath, Access::kRead},
};

// Netscape 6 and the Gecko browsers: their folders are found in their own keys, the runtime in
// the settings key; only files change.
const Tree kBrowsers[] = {
    {HKEY_LOCAL_MACHINE, kVendorKeyPath, Access::kRead},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape", Access::kRead},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla", Access::kRead},
};

const Tree kTray[] = {
    {HKEY_LOCAL_MACHINE, kPluginKeyPath, Access::kWrite},
    {HKEY_LOCAL_MACHINE, kVendorKeyPath, Access::kRead},
};

// Type-library registration writes the library's key and one for each interface.
const Tree kCom[] = {
    {HKEY_CLASSES_ROOT, "TypeLib", Access::kWrite},
    {HKEY_CLASSES_ROOT, "Interface", Access::kWrite},
};

template <size_t Count> constexpr size_t CountOf(const Tree (&)[Count]) {
    return Count;
}

} // namespace

const Export kExports[] = {
    {"MakeJava2IExplorerDefault", kIExplorer, CountOf(kIExplorer), Folders::kNone, false},
    {"UnmakeJava2IExplorerDefault", kIExplorer, CountOf(kIExplorer), Folders::kNone, false},
    {"MakeJava2Netscape6Default", kBrowsers, CountOf(kBrowsers), Folders::kNetscape6, true},
    {"UnmakeJava2Netscape6Default", kBrowsers, CountOf(kBrowsers), Folders::kNetscape6, false},
    {"MakeJava2GeckoDefault", kBrowsers, CountOf(kBrowsers), Folders::kGecko, true},
    {"UnmakeJava2GeckoDefault", kBrowsers, CountOf(kBrowsers), Folders::kGecko, false},
    {"ShowSysTray", kTray, CountOf(kTray), Folders::kNone, false},
    {"DllRegisterServer", kCom, CountOf(kCom), Folders::kNone, false},
    {"DllUnregisterServer", kCom, CountOf(kCom), Folders::kNone, false},
};
const size_t kExportCount = sizeof(kExports) / sizeof(kExports[0]);

const Export* Find(const char* name) {
    for (const Export& entry : kExports) {
        if (std::strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace footprint
} // namespace cordreg
