// Constants built into the library: the plug-in's version, its settings key and the applet class
// ids.
#pragma once

#include "common/joined_path.h"

#include <cstddef>

namespace cordreg {

// The plug-in's version; also the last level of the plug-in settings key.
inline constexpr char kPluginVersion[] = "1.4.1";
// "Orvane\Cordane\1.4.1": the plug-in's place below SOFTWARE (its settings key) and below the
// common application data folder (its change journal).
inline constexpr auto kPluginProductPath = JoinPath(JoinPath("Orvane", "Cordane"), kPluginVersion);
// The vendor's key below HKEY_LOCAL_MACHINE, which holds the plug-in's settings and the lists of
// installed runtimes.
inline constexpr auto kVendorKeyPath = JoinPath("SOFTWARE", "Orvane");
// The plug-in settings key below HKEY_LOCAL_MACHINE.
inline constexpr auto kPluginKeyPath = JoinPath("SOFTWARE", kPluginProductPath);
// The plug-in's applet control, which Internet Explorer's applet class is redirected to.
inline constexpr char kPluginAppletClsid[] = "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}";
// Internet Explorer's built-in applet class, and its key below HKEY_CLASSES_ROOT.
inline constexpr char kIExplorerAppletClsid[] = "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";
inline constexpr auto kIExplorerAppletClassKey = JoinPath("CLSID", kIExplorerAppletClsid);
// The three families of the plug-in's browser files, searched in this order: the only files the
// library writes or deletes.
inline constexpr size_t kPluginFilePatternCount = 3;
inline constexpr size_t kPluginFilePatternSize = 15;
inline constexpr char PluginFilePatterns[kPluginFilePatternCount][kPluginFilePatternSize] = {
    "NPQuiv*.dll",
    "NPKVA*.dll",
    "NPDrel*.dll",
};
// Below HKEY_CURRENT_USER: where cordctl's plans copy the registry they run a change against. The
// change journal of such a copy is kept in memory.
inline constexpr wchar_t kPlanCopyKey[] = L"Software\\Cordane plan";

} // namespace cordreg
