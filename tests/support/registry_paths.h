// The registry paths, value names and class ids the tests look at, written out here once rather
// than taken from the library: a test that read them from the code under test could not catch a
// wrong one. Paths are below the sandbox's roots (HKLM, HKCR, HKCU).
#pragma once

namespace testsupport {

// HKEY_LOCAL_MACHINE: the plug-in settings key, the runtime and development-kit lists.
inline constexpr char kPluginKey[] = "SOFTWARE\\Orvane\\Cordane\\1.4.1";
inline constexpr char kJre[] = "SOFTWARE\\Orvane\\Java2 Runtime Environment";
inline constexpr char kJdk[] = "SOFTWARE\\Orvane\\Java Development Kit";
inline constexpr char kRuntimeKey[] = "SOFTWARE\\Orvane\\Java2 Runtime Environment\\1.4.1";
inline constexpr char kHome[] = "VelunorJavaHome";

// HKEY_CLASSES_ROOT: Internet Explorer's applet class and its redirection.
inline constexpr char kAppletClass[] = "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";
inline constexpr char kTreatAs[] = "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\\TreatAs";
// The plug-in's applet class, and those of an older and a newer release.
inline constexpr char kOwnClsid[] = "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}";
inline constexpr char kOlderClsid[] = "{CAFEEFAC-0013-0001-0000-ABCDEFFEDCBB}";
inline constexpr char kNewerClsid[] = "{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}";

// HKEY_CURRENT_USER: the Microsoft VM's console switch.
inline constexpr char kJavaVm[] = "Software\\Microsoft\\Java VM";
// HKEY_LOCAL_MACHINE: Internet Explorer's advanced options and the plug-in's group in them.
inline constexpr char kAdvancedOptions[] =
    "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions";
inline constexpr char kGroup[] =
    "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions\\JAVA_ORVANE";
// HKEY_LOCAL_MACHINE: the plug-in's entry among the installed components.
inline constexpr char kComponent[] = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\"
                                     "{08B0E5C0-4FCB-11CF-AAA5-00401C608500}";

} // namespace testsupport
