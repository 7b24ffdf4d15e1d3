// Constants built into the library: the plug-in's version and the applet class ids.
#pragma once

namespace cordreg {

// The plug-in's version; also the last level of the plug-in settings key.
inline constexpr char kPluginVersion[] = "1.4.1";
// The plug-in's applet control, which Internet Explorer's applet class is redirected to.
inline constexpr char kPluginAppletClsid[] = "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}";
// Internet Explorer's built-in applet class.
inline constexpr char kIExplorerAppletClsid[] = "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";

} // namespace cordreg
