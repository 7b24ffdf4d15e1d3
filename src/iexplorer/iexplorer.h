// Internet Explorer status and activation, as the rest of the library calls them.
#pragma once

#include <windows.h>

#include "common/plugin_constants.h"

namespace cordreg {

struct PluginSettingsKey;

// Internet Explorer's applet class below HKEY_CLASSES_ROOT, level by level, and the subkey that
// redirects it.
inline constexpr const char* kAppletClassLevels[] = {"CLSID", kIExplorerAppletClsid};
inline constexpr char kTreatAsKey[] = "TreatAs";

// Class-id texts of "TreatAs" are read into buffers of this size; a longer value makes the read
// fail.
inline constexpr DWORD kClassIdTextSize = 1024;

// Whose class the applet class's "TreatAs" names.
enum class AppletRedirection {
    kNone,  // no "TreatAs" key, a default value that cannot be read, or an empty one
    kOwn,   // this plug-in's applet class, in any case
    kOther, // any other text: another plug-in, an older or a newer release
};
// Reads the default value of the applet class's "TreatAs" key, each level opened for reading in
// turn; true when it was read. The one reader of "TreatAs": the queries and the changes ask it.
bool ReadAppletTreatAs(char* buffer, DWORD size);
// ReadAppletTreatAs into classId (empty unless kOther or kOwn), and whose class it names.
AppletRedirection ReadAppletRedirection(char (&classId)[kClassIdTextSize]);
// True when classId names the plug-in's applet class, without regard to case.
bool NamesPluginAppletClass(const char* classId);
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
