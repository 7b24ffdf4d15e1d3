// Internet Explorer status and activation, as the rest of the library calls them.
#pragma once

#include <windows.h>

namespace cordreg {

// Reads the default value of the applet class's "TreatAs" key; 1 when it was read.
int ReadAppletTreatAs(char* buffer, DWORD size);
// 1 when "TreatAs" names the plug-in's applet class and "UseJava2IExplorer" is 1.
int IsJava2IExplorerDefault();
// 1 when "TreatAs" names a class id that sorts after the plug-in's applet class id.
int IsNewerPluginRegistered();
// Copies the runtime's "JavaHome" into the plug-in settings key when the key has none.
int EnsurePluginJavaHome();

} // namespace cordreg
