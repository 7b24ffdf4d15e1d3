// Internet Explorer status and activation, as the rest of the library calls them.
#pragma once

#include <windows.h>

namespace cordreg {

struct PluginSettingsKey;

// Class-id texts of "TreatAs" are read into buffers of this size; a longer value makes the read
// fail.
inline constexpr DWORD kClassIdTextSize = 1024;

// Whose class the applet class's "TreatAs" names.
enum class AppletRedirection {
    kNone,  // no "TreatAs" key, a default value that cannot be read, or an empty one
    kOwn,   // this plug-in's applet class, in any case
    kOther, // any other text: another plug-in, an older or a newer release
};
// Reads the default value of "TreatAs" into classId (empty unless kOther or kOwn) and says whose;
// the key is opened with one call on its whole path.
AppletRedirection ReadAppletRedirection(char (&classId)[kClassIdTextSize]);
// True when classId names the plug-in's applet class, without regard to case.
bool NamesPluginAppletClass(const char* classId);

// Reads the default value of the applet class's "TreatAs" key; true when it was read.
bool ReadAppletTreatAs(char* buffer, DWORD size);
// True when "TreatAs" names the plug-in's applet class and "UseJava2IExplorer" is 1.
bool IsJava2IExplorerDefault();
// True when "TreatAs" names a class id that sorts after the plug-in's applet class id.
bool IsNewerPluginRegistered();
// Copies the runtime's "JavaHome" into the plug-in settings key when the key has none; true
// when the key has one afterwards.
bool EnsurePluginJavaHome();
// The same, leaving the levels it reached open in key: all four (the settings key for writing)
// when it got that far, whatever it answers.
bool EnsurePluginJavaHome(PluginSettingsKey& key);
// The bodies of MakeJava2IExplorerDefault and UnmakeJava2IExplorerDefault, which run each as one
// change; called alone, their changes pass straight through.
bool MakeIExplorerDefault();
bool UnmakeIExplorerDefault();

} // namespace cordreg
