// The trees of the footprint table, each once. Each export's trees are one run of them, in the
// order the reasons behind a failure look at them (footprint.cpp names the runs).
#include "footprint/footprint.h"

#include "common/plugin_constants.h"

namespace cordreg {
namespace footprint {

const Tree kTrees[] = {
    // Internet Explorer, from here to the vendor's key: scripts 101 and 102, the console switch,
    // the redirection kept in the settings key; the runtime is found below the vendor's key.
    {HKEY_CLASSES_ROOT, kIExplorerAppletClassKey, Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Active Setup\\Installed Components", Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions", Access::kWrite},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", Access::kWrite},
    {HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM", Access::kWrite},
    // The tray, from here to the vendor's key.
    {HKEY_LOCAL_MACHINE, kPluginKeyPath, Access::kWrite},
    // Netscape 6 and the Gecko browsers, from here to Mozilla's key: their folders are found in
    // their own keys, the runtime in the settings key; only files change.
    {HKEY_LOCAL_MACHINE, kVendorKeyPath, Access::kRead},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape", Access::kRead},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla", Access::kRead},
    // Type-library registration writes the library's key and one for each interface.
    {HKEY_CLASSES_ROOT, "TypeLib", Access::kWrite},
    {HKEY_CLASSES_ROOT, "Interface", Access::kWrite},
};
const size_t kTreeCount = sizeof(kTrees) / sizeof(kTrees[0]);

} // namespace footprint
} // namespace cordreg
