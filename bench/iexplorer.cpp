// Make and Unmake of Internet Explorer through cordreg.dll's exports against a direct program
// that writes the same end state with the least registry calls, in a registry sandbox.
#include "bench.h"

#include "script_test_support.h"
#include "support/registry_paths.h"
#include "support/registry_sandbox.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

// The keys the library's Make and Unmake touch, as the tests name them; the applet class as the
// sandbox's HKLM\SOFTWARE\Classes holds it.
using testsupport::kComponent;
using testsupport::kGroup;
using testsupport::kJavaVm;
// ArrangeMachine writes the class by this path below HKLM.
const std::string kAppletClass = std::string("SOFTWARE\\Classes\\") + testsupport::kAppletClass;
constexpr const char* kSettings = testsupport::kPluginKey;
constexpr const char* kRuntime = testsupport::kRuntimeKey;
// DirectMake writes the same GUID again as the value ClsidExtension, so the two have to change
// together.
constexpr char kMenu[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\"
                         "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";

// A machine with the runtime installed, the Microsoft Java VM's console on and Internet
// Explorer's applet class registered, the plug-in not yet the default.
void ArrangeMachine() {
    // HKCR is the sandbox's HKLM\SOFTWARE\Classes: that key itself must stay.
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    // The deletions come before the writes below, so that what an earlier Make or Unmake left
    // cannot change the work of the next one. A leftover JavaHome, for example, would spare
    // DirectMake the copy.
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft");
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID");
    testsupport::DeleteTree(HKEY_CURRENT_USER, "Software");
    testsupport::SetString(HKEY_LOCAL_MACHINE, kRuntime, "JavaHome",
                           "C:\\Program Files\\Orvane\\j2re1.4.1");
    // Not zero, so that Make has a console state to save and Unmake one to put back; with 0,
    // DirectMake and DirectUnmake would skip those steps.
    testsupport::SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
    testsupport::SetString(HKEY_LOCAL_MACHINE, (kAppletClass + "\\InprocServer32").c_str(), nullptr,
                           "msjava.dll");
}

// Both hives in one text, under a label each, so that a single string comparison covers the whole
// end state.
std::string MachineState() {
    return "HKLM\n" + regscripttest::Snapshot(HKEY_LOCAL_MACHINE) + "HKCU\n" +
           regscripttest::Snapshot(HKEY_CURRENT_USER);
}

// What DirectMake needs from the library: its texts and its path. RunIExplorer loads them once,
// ahead of the rounds, so that loading them is not part of the direct program's time.
struct Texts {
    char group[128];
    char checkBox[128];
    char menu[128];
    char module[MAX_PATH];
};

// Owns one open key for a scope. The constructor costs one request, a create that opens the key if
// it exists, and the destructor one more, the close. Copying is deleted because a second owner
// would close the same handle again.
class Key {
public:
    Key(HKEY root, const char* path) {
        RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~Key() { RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    void Text(const char* name, const char* text) const {
        // The + 1 stores the terminating zero with the text.
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
    }
    // The type can be given because the console state is stored as the same four bytes in
    // REG_BINARY.
    void Number(const char* name, DWORD number, DWORD type = REG_DWORD) const {
        RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(&number), 4);
    }
    // A 4-byte value, 0 when it cannot be read.
    DWORD Read(const char* name) const {
        // The type is not asked for, so a REG_DWORD and a four-byte REG_BINARY read alike; Unmake
        // relies on that for the saved console state.
        DWORD value = 0;
        DWORD size = sizeof(value);
        RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        return value;
    }
    // Lent for direct calls or as the parent of another Key; the handle stays owned by this
    // object.
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// What Make leaves, written directly: one create per key, its values, one close.
void DirectMake(const Texts& texts) {
    {
        const Key settings(HKEY_LOCAL_MACHINE, kSettings);
        char javaHome[256];
        DWORD size = sizeof(javaHome);
        // An existing JavaHome is left alone; it is copied from the runtime's key just when this
        // query fails.
        if (RegQueryValueExA(settings.get(), "JavaHome", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(javaHome), &size) != ERROR_SUCCESS) {
            HKEY runtime = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRuntime, 0, KEY_READ, &runtime) ==
                ERROR_SUCCESS) {
                // The query above may have changed size, so it is set to the whole buffer again.
                size = sizeof(javaHome);
                if (RegQueryValueExA(runtime, "JavaHome", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(javaHome), &size) == ERROR_SUCCESS) {
                    settings.Text("JavaHome", javaHome);
                }
                RegCloseKey(runtime);
            }
        }
        settings.Number("UseJava2IExplorer", 1);
    }
    {
        const Key javaVm(HKEY_CURRENT_USER, kJavaVm);
        // The old state has to be read and saved before the switch-off below overwrites it. With
        // the console at 1, MSJavaConsoleStatus becomes the bytes 01 00 00 00 and
        // EnableJavaConsole 0. A state of 0 is not saved, and DirectUnmake then has nothing to
        // restore.
        const DWORD console = javaVm.Read("EnableJavaConsole");
        if (console != 0) {
            javaVm.Number("MSJavaConsoleStatus", console, REG_BINARY);
        }
        javaVm.Number("EnableJavaConsole", 0);
    }
    // The temporary lives to the end of the statement: create, set the default value, close, three
    // requests.
    Key(HKEY_CLASSES_ROOT, testsupport::kTreatAs)
        .Text(nullptr, "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}");
    {
        const Key component(HKEY_LOCAL_MACHINE, kComponent);
        component.Text(nullptr, "Java (Orvane)");
        component.Text("ComponentID", "JAVAVM");
        component.Number("IsInstalled", 1);
        component.Text("KeyFileName", texts.module);
        component.Text("Version", "5,0,3802,0");
        component.Text("Locale", "EN");
    }
    {
        const Key group(HKEY_LOCAL_MACHINE, kGroup);
        group.Text("Text", texts.group);
        group.Text("Type", "group");
        group.Text("Bitmap", (std::string(texts.module) + ",1000").c_str());
        // Created relative to the group's open handle. As the later declaration, it is closed
        // before its parent.
        const Key box(group.get(), "SELECT");
        box.Text("RegPath", "Software\\Orvane\\Cordane\\1.4.1");
        box.Text("Text", texts.checkBox);
        box.Text("Type", "checkbox");
        box.Text("ValueName", "UseJava2IExplorer");
        // The number of HKEY_LOCAL_MACHINE. With RegPath and ValueName it tells which value the
        // check box stands for, and CheckedValue and UncheckedValue are the 1 and 0 that
        // DirectMake and DirectUnmake write to UseJava2IExplorer.
        box.Number("HKeyRoot", 0x80000002);
        box.Number("CheckedValue", 1);
        box.Number("DefaultValue", 1);
        box.Number("UncheckedValue", 0);
    }
    const Key menu(HKEY_LOCAL_MACHINE, kMenu);
    menu.Text("MenuText", texts.menu);
    menu.Text("CLSID", "{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}");
    menu.Text("ClsidExtension", "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}");
}

// What Unmake leaves after Make, written directly: the redirection and the options group
// deleted, the menu key emptied, the switch off, the console state put back.
void DirectUnmake() {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, testsupport::kTreatAs);
    // The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kGroup) + "\\SELECT").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kGroup);
    // Deleting the key and creating it again empties it without a call for each of its three
    // values. The temporary Key on the next line closes its handle at once.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMenu);
    Key(HKEY_LOCAL_MACHINE, kMenu);
    Key(HKEY_LOCAL_MACHINE, kSettings).Number("UseJava2IExplorer", 0);
    const Key javaVm(HKEY_CURRENT_USER, kJavaVm);
    const DWORD saved = javaVm.Read("MSJavaConsoleStatus");
    // Zero means that no state was saved. Otherwise the state is put back before its saved copy is
    // deleted, and with the copy gone a second run would find nothing to restore.
    if (saved != 0) {
        javaVm.Number("EnableJavaConsole", saved, REG_BINARY);
        RegDeleteValueA(javaVm.get(), "MSJavaConsoleStatus");
    }
}

// The library's registry calls one by one, for the breakdown: each counted under its function's
// name, and with --trace printed with the key's path (followed from the opens and creates that
// gave its handle), the name it was given and its result.
struct TraceState {
    bool print = false;
    long calls = 0;
    // Ordered by name, so the report lists the functions alphabetically.
    std::map<std::string, long> counts;
    // Filled by successful opens and creates and erased on close, because Windows may give the
    // same handle value to another key later.
    std::map<HKEY, std::string> paths;
};
// Global because the hooks stand in for plain API functions and have no parameter to carry state.
// It has no lock, so the traced calls are expected from one thread.
TraceState g_trace;

// A null name is shown as "(null)"; in the value functions it means the key's default value. The
// two overloads let the hook templates call Narrow for either character type.
std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "(null)";
    }
    char narrow[1024] = "";
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}
std::string Narrow(const char* text) {
    return text == nullptr ? "(null)" : text;
}

std::string PathOf(HKEY key) {
    static const char* const kRoots[] = {"HKCR", "HKCU", "HKLM", "HKU", "HKPD", "HKCC", "HKDD"};
    const auto value = reinterpret_cast<UINT_PTR>(key);
    // The predefined roots have consecutive values, so the offset picks the name: 0x80000002 gives
    // index 2, "HKLM".
    if (value >= 0x80000000u && value <= 0x80000006u) {
        return kRoots[value - 0x80000000u];
    }
    const auto found = g_trace.paths.find(key);
    if (found != g_trace.paths.end()) {
        return found->second;
    }
    char unknown[32];
    // A handle that no hook saw being opened is shown by its value.
    std::snprintf(unknown, sizeof(unknown), "<%p>", static_cast<void*>(key));
    return unknown;
}

// One call: counted, and printed when tracing.
void Note(const char* function, HKEY key, const std::string& name, LONG result) {
    // The hooks call this after the real function, so the result is known. The number printed is
    // the running count, which starts again at 1 after a Report.
    ++g_trace.calls;
    ++g_trace.counts[function];
    if (g_trace.print) {
        std::printf("    %3ld %-17s %s%s%s -> %ld\n", g_trace.calls, function, PathOf(key).c_str(),
                    name.empty() ? "" : " : ", name.c_str(), result);
    }
}

// The narrow or the wide one of a pair (functions, or their names), by the hook's character type.
template <typename Char, typename Narrow, typename Wide> auto ByWidth(Narrow narrow, Wide wide) {
    // The narrow and wide functions have different types. With if constexpr just the chosen branch
    // is compiled for a given Char, so the return type can follow it.
    if constexpr (sizeof(Char) == 1) {
        return narrow;
    } else {
        return wide;
    }
}

// An open or create: the new handle's path is remembered for the calls that use it.
template <typename Char>
void NoteOpened(const char* function, HKEY parent, const Char* name, const std::string& shown,
                LONG result, const HKEY* opened) {
    // shown is what gets printed and may carry extra text, such as the access mask; the remembered
    // path is built from name alone. Opening "SOFTWARE" below HKLM records "HKLM\SOFTWARE", and
    // opens below that handle extend it further.
    Note(function, parent, shown, result);
    if (result == ERROR_SUCCESS && opened != nullptr) {
        g_trace.paths[*opened] = PathOf(parent) + "\\" + Narrow(name);
    }
}

// An enumeration: the index, and the name found.
template <typename Char>
void NoteFound(const char* function, HKEY key, DWORD index, const Char* name, LONG result) {
    // The name buffer is read only after a success. A finished enumeration thus shows the index
    // alone, as in "#3", with the result 259 (ERROR_NO_MORE_ITEMS).
    Note(function, key,
         "#" + std::to_string(index) + (result == ERROR_SUCCESS ? " " + Narrow(name) : ""), result);
}

// Like the other hooks, it has the signature and calling convention of the function it replaces,
// since the library calls it through that function's import slot. The real function is called
// through this program's import table, which CallTrace does not patch, so a hook does not end up
// in itself.
template <typename Char>
LONG WINAPI OpenHook(HKEY parent, const Char* name, DWORD options, REGSAM access, PHKEY key) {
    const LONG result =
        ByWidth<Char>(RegOpenKeyExA, RegOpenKeyExW)(parent, name, options, access, key);
    char mask[24];
    // KEY_READ, for example, is shown as " (0x20019)".
    std::snprintf(mask, sizeof(mask), " (0x%lX)", access);
    NoteOpened(ByWidth<Char>("RegOpenKeyExA", "RegOpenKeyExW"), parent, name, Narrow(name) + mask,
               result, key);
    return result;
}
// A key that existed and one newly made are recorded the same way; the disposition is passed on to
// the caller but not printed.
template <typename Char>
LONG WINAPI CreateHook(HKEY parent, const Char* name, DWORD reserved, Char* keyClass, DWORD options,
                       REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key,
                       LPDWORD disposition) {
    const LONG result = ByWidth<Char>(RegCreateKeyExA, RegCreateKeyExW)(
        parent, name, reserved, keyClass, options, access, security, key, disposition);
    NoteOpened(ByWidth<Char>("RegCreateKeyExA", "RegCreateKeyExW"), parent, name, Narrow(name),
               result, key);
    return result;
}
LONG WINAPI CloseHook(HKEY key) {
    // Looked up while the handle is still open. The entry is erased after the line is printed,
    // whatever the result.
    const std::string path = PathOf(key);
    const LONG result = RegCloseKey(key);
    ++g_trace.calls;
    ++g_trace.counts["RegCloseKey"];
    if (g_trace.print) {
        std::printf("    %3ld %-17s %s -> %ld\n", g_trace.calls, "RegCloseKey", path.c_str(),
                    result);
    }
    g_trace.paths.erase(key);
    return result;
}
template <typename Char>
LONG WINAPI QueryValueHook(HKEY key, const Char* name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                           LPDWORD size) {
    const LONG result =
        ByWidth<Char>(RegQueryValueExA, RegQueryValueExW)(key, name, reserved, type, data, size);
    // A call without a data buffer asks just for the length. Marked "(size)", it can be told from
    // the read that often follows, which counts as a request of its own.
    Note(ByWidth<Char>("RegQueryValueExA", "RegQueryValueExW"), key,
         Narrow(name) + (data == nullptr ? " (size)" : ""), result);
    return result;
}
template <typename Char>
LONG WINAPI SetValueHook(HKEY key, const Char* name, DWORD reserved, DWORD type, const BYTE* data,
                         DWORD size) {
    const LONG result =
        ByWidth<Char>(RegSetValueExA, RegSetValueExW)(key, name, reserved, type, data, size);
    // The value's name is shown but not its type or data; differences in data show up in the
    // comparison of the end states.
    Note(ByWidth<Char>("RegSetValueExA", "RegSetValueExW"), key, Narrow(name), result);
    return result;
}
template <typename Char> LONG WINAPI DeleteValueHook(HKEY key, const Char* name) {
    const LONG result = ByWidth<Char>(RegDeleteValueA, RegDeleteValueW)(key, name);
    Note(ByWidth<Char>("RegDeleteValueA", "RegDeleteValueW"), key, Narrow(name), result);
    return result;
}
// The name is a subkey's, relative to key, so the line printed gives the parent's path first and
// then the deleted key.
template <typename Char> LONG WINAPI DeleteKeyHook(HKEY key, const Char* name) {
    const LONG result = ByWidth<Char>(RegDeleteKeyA, RegDeleteKeyW)(key, name);
    Note(ByWidth<Char>("RegDeleteKeyA", "RegDeleteKeyW"), key, Narrow(name), result);
    return result;
}
// One request here however large the tree is, because the walk happens inside the system library,
// past the library's import table.
LONG WINAPI DeleteTreeHook(HKEY key, const wchar_t* name) {
    const LONG result = RegDeleteTreeW(key, name);
    Note("RegDeleteTreeW", key, Narrow(name), result);
    return result;
}
template <typename Char>
LONG WINAPI EnumKeyHook(HKEY key, DWORD index, Char* name, LPDWORD size, LPDWORD reserved,
                        Char* keyClass, LPDWORD classSize, PFILETIME lastWrite) {
    const LONG result = ByWidth<Char>(RegEnumKeyExA, RegEnumKeyExW)(
        key, index, name, size, reserved, keyClass, classSize, lastWrite);
    // The name is an output of the call, so it can be noted only afterwards.
    NoteFound(ByWidth<Char>("RegEnumKeyExA", "RegEnumKeyExW"), key, index, name, result);
    return result;
}
template <typename Char>
LONG WINAPI EnumValueHook(HKEY key, DWORD index, Char* name, LPDWORD size, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    const LONG result = ByWidth<Char>(RegEnumValueA, RegEnumValueW)(key, index, name, size,
                                                                    reserved, type, data, dataSize);
    NoteFound(ByWidth<Char>("RegEnumValueA", "RegEnumValueW"), key, index, name, result);
    return result;
}
template <typename Char>
LONG WINAPI QueryInfoHook(HKEY key, Char* keyClass, LPDWORD classSize, LPDWORD reserved,
                          LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass,
                          LPDWORD values, LPDWORD longestValueName, LPDWORD longestValueData,
                          LPDWORD security, PFILETIME lastWrite) {
    const LONG result = ByWidth<Char>(RegQueryInfoKeyA, RegQueryInfoKeyW)(
        key, keyClass, classSize, reserved, subkeys, longestSubkey, longestClass, values,
        longestValueName, longestValueData, security, lastWrite);
    // The empty name makes Note leave out the " : " separator.
    Note(ByWidth<Char>("RegQueryInfoKeyA", "RegQueryInfoKeyW"), key, "", result);
    return result;
}

// While it lives, the library's registry calls go through the hooks above.
class CallTrace {
public:
    CallTrace(HMODULE library, bool print) {
        // Counts and paths of an earlier trace are dropped before the first hook is put in place.
        g_trace = TraceState();
        g_trace.print = print;
        // A registry function that is not in this table is neither counted nor printed by the
        // trace.
        const std::pair<const char*, void*> hooks[] = {
            {"RegOpenKeyExA", reinterpret_cast<void*>(&OpenHook<char>)},
            {"RegOpenKeyExW", reinterpret_cast<void*>(&OpenHook<wchar_t>)},
            {"RegCreateKeyExA", reinterpret_cast<void*>(&CreateHook<char>)},
            {"RegCreateKeyExW", reinterpret_cast<void*>(&CreateHook<wchar_t>)},
            {"RegCloseKey", reinterpret_cast<void*>(&CloseHook)},
            {"RegQueryValueExA", reinterpret_cast<void*>(&QueryValueHook<char>)},
            {"RegQueryValueExW", reinterpret_cast<void*>(&QueryValueHook<wchar_t>)},
            {"RegSetValueExA", reinterpret_cast<void*>(&SetValueHook<char>)},
            {"RegSetValueExW", reinterpret_cast<void*>(&SetValueHook<wchar_t>)},
            {"RegDeleteValueA", reinterpret_cast<void*>(&DeleteValueHook<char>)},
            {"RegDeleteValueW", reinterpret_cast<void*>(&DeleteValueHook<wchar_t>)},
            {"RegDeleteKeyA", reinterpret_cast<void*>(&DeleteKeyHook<char>)},
            {"RegDeleteKeyW", reinterpret_cast<void*>(&DeleteKeyHook<wchar_t>)},
            {"RegDeleteTreeW", reinterpret_cast<void*>(&DeleteTreeHook)},
            {"RegEnumKeyExA", reinterpret_cast<void*>(&EnumKeyHook<char>)},
            {"RegEnumKeyExW", reinterpret_cast<void*>(&EnumKeyHook<wchar_t>)},
            {"RegEnumValueA", reinterpret_cast<void*>(&EnumValueHook<char>)},
            {"RegEnumValueW", reinterpret_cast<void*>(&EnumValueHook<wchar_t>)},
            {"RegQueryInfoKeyA", reinterpret_cast<void*>(&QueryInfoHook<char>)},
            {"RegQueryInfoKeyW", reinterpret_cast<void*>(&QueryInfoHook<wchar_t>)},
        };
        for (const auto& hook : hooks) {
            patches_.emplace_back(library, "advapi32.dll", hook.first, hook.second);
        }
    }
    // The patches are members, so they are destroyed after this body has run.
    ~CallTrace() { g_trace.print = false; }
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    // The calls since the last report, by function; then counting starts again.
    void Report(const char* what, int answer) {
        // Each hook adds to the total and to its function's count together, so the counts listed
        // add up to the total.
        std::printf("  %s (answers %d): %ld requests:", what, answer, g_trace.calls);
        for (const auto& function : g_trace.counts) {
            std::printf(" %s %ld,", function.first.c_str(), function.second);
        }
        std::printf("\n");
        // The paths are kept, so that a handle opened before the report is still shown by its path
        // after it.
        g_trace.calls = 0;
        g_trace.counts.clear();
    }

private:
    std::vector<testsupport::ImportPatch> patches_;
};

// The lines in which two states differ, for the report.
void PrintDifference(const char* what, const std::string& library, const std::string& direct) {
    // The snapshots are compared as whole texts, and both are printed in full when they differ.
    if (library == direct) {
        std::printf("  end state after %s: the direct program's is the library's\n", what);
        return;
    }
    std::printf("  END STATE AFTER %s DIFFERS\n  library:\n%s  direct:\n%s", what, library.c_str(),
                direct.c_str());
}

} // namespace

// Loads the library and its texts, then works in the sandbox in three steps: the end states are
// compared, one Make and one Unmake are traced, and the interleaved rounds are timed.
void RunIExplorer(int rounds, bool trace) {
    const std::string path = ProgramFolder() + "cordreg.dll";
    const HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        std::printf("\ncannot load %s: %lu\n", path.c_str(), GetLastError());
        return;
    }
    using Export = int(__cdecl*)();
    const auto make = reinterpret_cast<Export>(
        reinterpret_cast<void*>(GetProcAddress(library, "MakeJava2IExplorerDefault")));
    const auto unmake = reinterpret_cast<Export>(
        reinterpret_cast<void*>(GetProcAddress(library, "UnmakeJava2IExplorerDefault")));
    Texts texts = {};
    // Taken from the library's own string resources so that the direct program writes the same
    // texts; other texts would show up as a difference in the end state.
    LoadStringA(library, 103, texts.group, sizeof(texts.group));
    LoadStringA(library, 104, texts.checkBox, sizeof(texts.checkBox));
    LoadStringA(library, 105, texts.menu, sizeof(texts.menu));
    GetModuleFileNameA(library, texts.module, sizeof(texts.module));

    {
        // Declared first in this block, so it is destroyed last, after the counters below.
        const testsupport::RegistrySandbox sandbox;
        // The end states first, compared key by key and value by value.
        ArrangeMachine();
        const int made = make();
        // Taken before unmake() runs, which changes the state again.
        const std::string libraryMade = MachineState();
        const int unmade = unmake();
        const std::string libraryUnmade = MachineState();
        // The direct program has to start from the same machine as the library did, or the
        // comparison would mean nothing.
        ArrangeMachine();
        DirectMake(texts);
        const std::string directMade = MachineState();
        DirectUnmake();
        const std::string directUnmade = MachineState();
        std::printf("\nInternet Explorer: Make and Unmake through cordreg.dll (answers %d, %d) and "
                    "a direct program (median of %d rounds)\n",
                    made, unmade, rounds);
        PrintDifference("Make", libraryMade, directMade);
        PrintDifference("Unmake", libraryUnmade, directUnmade);

        // Where the requests go, one Make and one Unmake by function (and call by call).
        {
            // This block ends before the timing starts, since the hooks' own bookkeeping would
            // otherwise be timed with the library's calls.
            CallTrace calls(library, trace);
            // Does not appear in the trace: it runs in this program, and the hooks sit in the
            // library's import table.
            ArrangeMachine();
            if (trace) {
                std::printf("  Make, call by call:\n");
            }
            const int traceMade = make();
            calls.Report("library Make", traceMade);
            if (trace) {
                std::printf("  Unmake, call by call:\n");
            }
            const int traceUnmade = unmake();
            calls.Report("library Unmake", traceUnmade);
        }

        // Both counters add to one shared count. The library's work makes its calls through the
        // first module and the direct work through the second, so a single count per sample serves
        // either kind of contender.
        const RequestCounter libraryCalls(library);
        const RequestCounter directCalls(GetModuleHandleA(nullptr));
        // Each contender prepares its own starting state, untimed. The Unmake ones run the
        // matching Make there, so that they undo what their own side wrote.
        const Samples samples = Interleave(
            {
                {"library Make", ArrangeMachine, [&] { make(); }},
                {"direct Make", ArrangeMachine, [&] { DirectMake(texts); }},
                {"library Unmake",
                 [&] {
                     ArrangeMachine();
                     make();
                 },
                 [&] { unmake(); }},
                {"direct Unmake",
                 [&] {
                     ArrangeMachine();
                     DirectMake(texts);
                 },
                 DirectUnmake},
            },
            rounds);
        // One unit, so the figures are for a whole Make or Unmake.
        auto row = [&](const char* what, size_t i) {
            std::printf("  %-44s %9.0f us      %6.0f requests\n", what, MedianMicros(samples, i, 1),
                        MedianRequests(samples, i, 1));
        };
        row("library Make", 0);
        // With a JavaHome to copy and the console on, DirectMake makes 44 calls: 8 for the
        // settings and the runtime, 5 for the console, 3 for the redirection, 8 for the component,
        // 15 for the group and its check box and 5 for the menu.
        row("direct Make", 1);
        row("library Unmake", 2);
        // DirectUnmake makes 14 calls when there is a state to restore: 4 key deletes, 2 to create
        // and close the menu key, 3 for the switch and 5 for the console.
        row("direct Unmake", 3);
        std::vector<double> trip;
        std::vector<double> tripRequests;
        for (const auto& round : samples) {
            // Make and Unmake are added up within the round before dividing, so the longer of the
            // two weighs more. 300 + 200 us against 250 + 150 us gives 1.25, within the goal of
            // 1.3.
            trip.push_back((round[0].seconds + round[2].seconds) /
                           (round[1].seconds + round[3].seconds));
            tripRequests.push_back(static_cast<double>(round[0].requests + round[2].requests) /
                                   static_cast<double>(round[1].requests + round[3].requests));
        }
        PrintRatio("Make+Unmake: library / direct (time)", trip, "<= 1.3");
        PrintRatio("Make+Unmake: library / direct (requests)", tripRequests, "");
    }
    // After the block, so that libraryCalls, which works on the library's import table, is gone
    // before the library is released. make and unmake must not be called from here on.
    FreeLibrary(library);
}

} // namespace bench
