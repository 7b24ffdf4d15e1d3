// Makes and unmakes the plug-in as Internet Explorer's applet engine: scripts, texts, console.
#include "iexplorer/iexplorer.h"

#include "common/ansi_text.h"
#include "common/result.h"
#include "common/text.h"

#include "module/module.h"
#include "regscript/regscript.h"
#include "change/change.h"
#include "common/plugin_constants.h"
#include "registry/registry_text.h"
#include "settings/settings.h"

#include <cstring>

namespace cordreg {
namespace {

constexpr UINT kRegisterScriptId = 101;
constexpr UINT kUndoScriptId = 102;

constexpr char kJavaVmPath[] = "Software\\Microsoft\\Java VM";
constexpr char kEnableJavaConsoleValue[] = "EnableJavaConsole";
constexpr char kSavedConsoleValue[] = "MSJavaConsoleStatus";

// LoadAnsiString cuts a longer text at 127 bytes, as LoadStringA; every text of the table fits.
constexpr int kTextBufferSize = 128;

// The applet class's entry among Internet Explorer's extensions.
constexpr auto kAppletExtensionKey =
    JoinPath("SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", kIExplorerAppletClsid);

// Where Make writes the localized texts that script 101 leaves empty, in this order.
struct TextTarget {
    const char* path; // below HKEY_LOCAL_MACHINE
    const char* valueName;
    UINT stringId;
};
const TextTarget kTextTargets[] = {
    {"SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions\\JAVA_ORVANE", "Text", 103},
    {"SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions\\JAVA_ORVANE\\SELECT", "Text", 104},
    {kAppletExtensionKey, "MenuText", 105},
};
constexpr size_t kTextCount = sizeof(kTextTargets) / sizeof(kTextTargets[0]);

// A 32-bit value that starts at 0; one that cannot be read counts as 0.
DWORD ReadFlag(HKEY key, const char* name) {
    DWORD value = 0;
    ReadRegistryNumber(key, name, &value);
    return value;
}

void WriteBinaryFlag(HKEY key, const char* name, DWORD value) {
    change::SetValue(key, name, REG_BINARY, &value, sizeof(value));
}

// Keeps a switched-on console state in "MSJavaConsoleStatus" before script 101 turns it off.
void SaveConsoleState() {
    KeyHolder javaVm;
    if (javaVm.Open(HKEY_CURRENT_USER, kJavaVmPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
        return;
    }
    const DWORD console = ReadFlag(javaVm.Get(), kEnableJavaConsoleValue);
    if (console != 0) {
        WriteBinaryFlag(javaVm.Get(), kSavedConsoleValue, console);
    }
}

// Puts a console state saved by Make back and forgets it.
void RestoreConsoleState() {
    KeyHolder javaVm;
    if (javaVm.Open(HKEY_CURRENT_USER, kJavaVmPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
        return;
    }
    const DWORD saved = ReadFlag(javaVm.Get(), kSavedConsoleValue);
    if (saved != 0) {
        WriteBinaryFlag(javaVm.Get(), kEnableJavaConsoleValue, saved);
        change::DeleteValue(javaVm.Get(), kSavedConsoleValue);
    }
}

// Writes text as a REG_SZ value of the key at path, opened with one call; true when written.
bool WriteText(const TextTarget& target, const char* text) {
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, target.path, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return false;
    }
    return change::SetText(key.Get(), target.valueName, text);
}

// Makes "TreatAs" name classId, creating the key when script 102 or its recovery pass left none.
bool WriteAppletTreatAs(const char* classId) {
    KeyHolder levels[2];
    const REGSAM masks[] = {KEY_ALL_ACCESS, KEY_ALL_ACCESS};
    KeyHolder treatAs;
    return ReachKeyPath(levels, HKEY_CLASSES_ROOT, kAppletClassLevels, masks, 2) == ERROR_SUCCESS &&
           change::OpenOrCreateLevel(treatAs, levels[1].Get(), kTreatAsKey) == ERROR_SUCCESS &&
           change::SetText(treatAs.Get(), nullptr, classId);
}

// Keeps another class's redirection in the plug-in settings key before script 101 replaces it,
// as the console state is kept; Unmake puts it back. settings is the key as EnsurePluginJavaHome
// left it, reached here only when it did not get that far. False when there is one and it could
// not be kept: then Make must not replace it.
bool SaveReplacedRedirection(PluginSettingsKey& settings) {
    char classId[kClassIdTextSize];
    if (ReadAppletRedirection(classId) != AppletRedirection::kOther) {
        return true; // nothing of another's to lose; a second Make keeps the first saved value
    }
    // Script 101 would create the settings key anyway; here it must exist before the script runs
    // ("Orvane" too, which EnsurePluginJavaHome does not create).
    if (!settings.Get() && CreatePluginSettingsKey(settings) != ERROR_SUCCESS) {
        return false;
    }
    return change::SetText(settings.Get(), kReplacedTreatAsValue, classId);
}

// Deletes name with its subtree below the key reached through the levels names; 0 on success.
template <size_t N> LONG DeleteBelow(HKEY root, const char* const (&names)[N], const char* name) {
    KeyHolder levels[N];
    REGSAM masks[N];
    for (REGSAM& mask : masks) {
        mask = KEY_ALL_ACCESS;
    }
    CORDREG_RETURN_IF_WIN32_ERROR(ReachKeyPath(levels, root, names, masks, N));
    return change::DeleteSubtree(levels[N - 1].Get(), name);
}

} // namespace

bool MakeIExplorerDefault() {
    // The string table's language follows the user's, as for any string resource.
    char texts[kTextCount][kTextBufferSize] = {};
    for (size_t i = 0; i < kTextCount; ++i) {
        LoadAnsiString(g_moduleHandle, kTextTargets[i].stringId, texts[i], kTextBufferSize);
    }

    {
        // The settings key is reached once before the script: the levels EnsurePluginJavaHome
        // opened serve the replaced redirection too, and are closed before the script runs.
        PluginSettingsKey settings;
        EnsurePluginJavaHome(settings); // a runtime without "JavaHome" does not stop the change
        SaveConsoleState();
        if (!SaveReplacedRedirection(settings)) {
            return false;
        }
    }

    // The script's replacements, wide copies of the narrow constants.
    wchar_t clsid[sizeof(kPluginAppletClsid)] = L"";
    wchar_t version[sizeof(kPluginVersion)] = L"";
    WidenInto(kPluginAppletClsid, clsid, sizeof(kPluginAppletClsid));
    WidenInto(kPluginVersion, version, sizeof(kPluginVersion));
    const ReplacementEntry entries[] = {
        {L"KVA_IEXPLORER_APPLET_CLSID", clsid},
        {L"VERSION", version},
        {nullptr, nullptr},
    };
    if (FAILED(RunRegistryScript(g_moduleRecord, kRegisterScriptId, TRUE, entries))) {
        return false;
    }

    for (size_t i = 0; i < kTextCount; ++i) {
        if (!WriteText(kTextTargets[i], texts[i])) {
            return false;
        }
    }
    // The script ignores a value it cannot write: a "TreatAs" key that grants reading only keeps
    // naming another class, and the change did not happen.
    char classId[kClassIdTextSize];
    return ReadAppletRedirection(classId) == AppletRedirection::kOwn;
}

// Script 102 replaces "TreatAs" with an empty key, and the recovery pass of a failed run may
// delete even that: another class's redirection, read before the script, goes back as it was.
bool KeepOthersRedirection(const char* before) {
    char now[kClassIdTextSize];
    ReadAppletRedirection(now);
    return std::strcmp(now, before) == 0 || WriteAppletTreatAs(before);
}

// Unmake's last word on a "TreatAs" that named this plug-in or nothing: the redirection Make
// replaced goes back when this plug-in held it, else the key script 102 left empty is deleted.
bool SettleOwnRedirection(AppletRedirection before, HKEY settings) {
    char saved[kClassIdTextSize];
    if (before == AppletRedirection::kOwn &&
        ReadRegistryText(settings, kReplacedTreatAsValue, saved, kClassIdTextSize) &&
        saved[0] != '\0' && !NamesPluginAppletClass(saved)) {
        if (!WriteAppletTreatAs(saved)) {
            return false;
        }
        change::DeleteValue(settings, kReplacedTreatAsValue); // used, like "MSJavaConsoleStatus"
        return true;
    }
    return DeleteBelow(HKEY_CLASSES_ROOT, kAppletClassLevels, kTreatAsKey) == ERROR_SUCCESS;
}

bool UnmakeIExplorerDefault() {
    char before[kClassIdTextSize];
    const AppletRedirection redirection = ReadAppletRedirection(before);

    wchar_t version[sizeof(kPluginVersion)] = L"";
    WidenInto(kPluginVersion, version, sizeof(kPluginVersion));
    const ReplacementEntry entries[] = {
        {L"VERSION", version},
        {nullptr, nullptr},
    };
    const HRESULT ran = RunRegistryScript(g_moduleRecord, kUndoScriptId, TRUE, entries);
    // Another plug-in's redirection is not ours to remove, whatever becomes of the rest. The
    // plug-in is then not the default, and Unmake goes on and answers as for its own.
    if (redirection == AppletRedirection::kOther && !KeepOthersRedirection(before)) {
        return false;
    }
    if (FAILED(ran)) {
        return false;
    }

    // Script 102 creates every missing level, so only a key that refuses full access stops here.
    PluginSettingsKey settings;
    if (OpenPluginSettingsKey(settings, {KEY_ALL_ACCESS, KEY_ALL_ACCESS, KEY_ALL_ACCESS,
                                         KEY_ALL_ACCESS}) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD off = 0;
    change::SetValue(settings.Get(), kUseJava2IExplorerValue, REG_DWORD, &off, sizeof(off));

    RestoreConsoleState();

    // Script 102 leaves "TreatAs" and "JAVA_ORVANE" empty; Internet Explorer must see neither (a
    // redirection of another's is back already).
    if (redirection != AppletRedirection::kOther &&
        !SettleOwnRedirection(redirection, settings.Get())) {
        return false;
    }
    const char* const advancedOptions[] = {"SOFTWARE", "Microsoft", "Internet Explorer",
                                           "AdvancedOptions"};
    return DeleteBelow(HKEY_LOCAL_MACHINE, advancedOptions, "JAVA_ORVANE") == ERROR_SUCCESS;
}

} // namespace cordreg
