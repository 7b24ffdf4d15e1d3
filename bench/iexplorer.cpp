// Make and Unmake of Internet Explorer through cordreg.dll's exports against a direct program
// that writes the same end state with the least registry calls, in a registry sandbox.
#include "bench.h"

#include "script_test_support.h"
#include "support/registry_sandbox.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {
namespace {

constexpr char kAppletClass[] = "SOFTWARE\\Classes\\CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";
constexpr char kSettings[] = "SOFTWARE\\Orvane\\Cordane\\1.4.1";
constexpr char kRuntime[] = "SOFTWARE\\Orvane\\Java2 Runtime Environment\\1.4.1";
constexpr char kJavaVm[] = "Software\\Microsoft\\Java VM";
constexpr char kComponent[] = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\"
                              "{08B0E5C0-4FCB-11CF-AAA5-00401C608500}";
constexpr char kGroup[] = "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions\\JAVA_ORVANE";
constexpr char kMenu[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\"
                         "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";

// A machine with the runtime installed, the Microsoft Java VM's console on and Internet
// Explorer's applet class registered, the plug-in not yet the default.
void ArrangeMachine() {
    // HKCR is the sandbox's HKLM\SOFTWARE\Classes: that key itself must stay.
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft");
    testsupport::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID");
    testsupport::DeleteTree(HKEY_CURRENT_USER, "Software");
    testsupport::SetString(HKEY_LOCAL_MACHINE, kRuntime, "JavaHome",
                           "C:\\Program Files\\Orvane\\j2re1.4.1");
    testsupport::SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
    testsupport::SetString(HKEY_LOCAL_MACHINE,
                           (std::string(kAppletClass) + "\\InprocServer32").c_str(), nullptr,
                           "msjava.dll");
}

std::string MachineState() {
    return "HKLM\n" + regscripttest::Snapshot(HKEY_LOCAL_MACHINE) + "HKCU\n" +
           regscripttest::Snapshot(HKEY_CURRENT_USER);
}

struct Texts {
    char group[128];
    char checkBox[128];
    char menu[128];
    char module[MAX_PATH];
};

class Key {
public:
    Key(HKEY root, const char* path) {
        RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~Key() { RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    void Text(const char* name, const char* text) const {
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
    }
    void Number(const char* name, DWORD number, DWORD type = REG_DWORD) const {
        RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(&number), 4);
    }
    // A 4-byte value, 0 when it cannot be read.
    DWORD Read(const char* name) const {
        DWORD value = 0;
        DWORD size = sizeof(value);
        RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        return value;
    }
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
        if (RegQueryValueExA(settings.get(), "JavaHome", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(javaHome), &size) != ERROR_SUCCESS) {
            HKEY runtime = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRuntime, 0, KEY_READ, &runtime) ==
                ERROR_SUCCESS) {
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
        const DWORD console = javaVm.Read("EnableJavaConsole");
        if (console != 0) {
            javaVm.Number("MSJavaConsoleStatus", console, REG_BINARY);
        }
        javaVm.Number("EnableJavaConsole", 0);
    }
    Key(HKEY_CLASSES_ROOT, "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\\TreatAs")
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
        const Key box(group.get(), "SELECT");
        box.Text("RegPath", "Software\\Orvane\\Cordane\\1.4.1");
        box.Text("Text", texts.checkBox);
        box.Text("Type", "checkbox");
        box.Text("ValueName", "UseJava2IExplorer");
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
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\\TreatAs");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kGroup) + "\\SELECT").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kGroup);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMenu);
    Key(HKEY_LOCAL_MACHINE, kMenu);
    Key(HKEY_LOCAL_MACHINE, kSettings).Number("UseJava2IExplorer", 0);
    const Key javaVm(HKEY_CURRENT_USER, kJavaVm);
    const DWORD saved = javaVm.Read("MSJavaConsoleStatus");
    if (saved != 0) {
        javaVm.Number("EnableJavaConsole", saved, REG_BINARY);
        RegDeleteValueA(javaVm.get(), "MSJavaConsoleStatus");
    }
}

// The lines in which two states differ, for the report.
void PrintDifference(const char* what, const std::string& library, const std::string& direct) {
    if (library == direct) {
        std::printf("  end state after %s: the direct program's is the library's\n", what);
        return;
    }
    std::printf("  END STATE AFTER %s DIFFERS\n  library:\n%s  direct:\n%s", what, library.c_str(),
                direct.c_str());
}

} // namespace

void RunIExplorer(int rounds) {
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
    LoadStringA(library, 103, texts.group, sizeof(texts.group));
    LoadStringA(library, 104, texts.checkBox, sizeof(texts.checkBox));
    LoadStringA(library, 105, texts.menu, sizeof(texts.menu));
    GetModuleFileNameA(library, texts.module, sizeof(texts.module));

    {
        const testsupport::RegistrySandbox sandbox;
        // The end states first, compared key by key and value by value.
        ArrangeMachine();
        const int made = make();
        const std::string libraryMade = MachineState();
        const int unmade = unmake();
        const std::string libraryUnmade = MachineState();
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

        const RequestCounter libraryCalls(library);
        const RequestCounter directCalls(GetModuleHandleA(nullptr));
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
        auto row = [&](const char* what, size_t i) {
            std::printf("  %-44s %9.0f us      %6.0f requests\n", what, MedianMicros(samples, i, 1),
                        MedianRequests(samples, i, 1));
        };
        row("library Make", 0);
        row("direct Make", 1);
        row("library Unmake", 2);
        row("direct Unmake", 3);
        std::vector<double> trip;
        std::vector<double> tripRequests;
        for (const auto& round : samples) {
            trip.push_back((round[0].seconds + round[2].seconds) /
                           (round[1].seconds + round[3].seconds));
            tripRequests.push_back(static_cast<double>(round[0].requests + round[2].requests) /
                                   static_cast<double>(round[1].requests + round[3].requests));
        }
        PrintRatio("Make+Unmake: library / direct (time)", trip, "<= 1.3");
        PrintRatio("Make+Unmake: library / direct (requests)", tripRequests, "");
    }
    FreeLibrary(library);
}

} // namespace bench
