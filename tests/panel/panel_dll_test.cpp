// The natives through the built cordreg.dll, with the library's own browser and tray operations.
#include "fakejvm.h"
#include "natives_dll.h"
#include "support/registry_paths.h"
#include "support/handle_audit.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include "text_conversions.h"

#include <string>
#include <vector>

using fakejvm::FakeJvm;
using namespace testsupport;

namespace {

using paneltest::Ansi;
using paneltest::NonAsciiName;
using paneltest::U16;

// Calls the four natives at the addresses the built library exports and reads their effects back
// from registry values, the fake VM's event log and its properties. A test prepares the machine
// state, calls a native inside a FakeJvm::NativeFrame, then compares. The members depend on their
// order: sandbox_ exists before library_ is loaded and outlives it, and natives_ is filled from
// library_, so it has to be declared after it.
class PanelDllTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;
    LoadedModule library_;
    paneltest::DllNatives natives_{library_};
    FakeJvm jvm_;
};

// The number after the @ is the byte size of the stdcall arguments on 32-bit Windows: init takes
// two pointers, 8 bytes, the others three, 12.
TEST_F(PanelDllTest, NativesAreExportedOnlyUnderTheirDecoratedNames) {
    const struct {
        const char* name;
        WORD ordinal;
    } exports[] = {
        {"_Java_zorvik_plugin_panel_VelunorPlatform_init@8", 13},
        {"_Java_zorvik_plugin_panel_VelunorPlatform_onLoad@12", 14},
        {"_Java_zorvik_plugin_panel_VelunorPlatform_onSave@12", 15},
        {"_Java_zorvik_plugin_panel_VelunorPlatform_showURL@12", 16},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        const FARPROC byName = GetProcAddress(library_.module(), e.name);
        EXPECT_NE(nullptr, byName);
        // Name and ordinal must lead to the same address, so a caller that binds by ordinal
        // reaches the same native.
        EXPECT_EQ(byName, GetProcAddress(library_.module(), MAKEINTRESOURCEA(e.ordinal)));
        // Adding 1 drops the leading underscore, so the first row looks up
        // Java_zorvik_plugin_panel_VelunorPlatform_init@8 and must find nothing.
        EXPECT_EQ(nullptr, GetProcAddress(library_.module(), e.name + 1)); // no second export
    }
    // After the natives only the recovery of an unfinished change.
    EXPECT_EQ(GetProcAddress(library_.module(), "RecoverUnfinishedChange"),
              GetProcAddress(library_.module(), MAKEINTRESOURCEA(17)));
    EXPECT_EQ(nullptr, GetProcAddress(library_.module(), MAKEINTRESOURCEA(18)));
}

TEST_F(PanelDllTest, LoadHandsTheRegistryToThePanel) {
    const std::wstring home = L"C:\\Programme\\" + NonAsciiName() + L"\\j2re1.4.1";
    SetString(HKEY_LOCAL_MACHINE, (std::string(kJre) + "\\1.3.1").c_str(), "VelunorJavaHome",
              "C:\\j2re1.3.1");
    SetString(HKEY_LOCAL_MACHINE, (std::string(kJre) + "\\1.4.1").c_str(), "VelunorJavaHome",
              Ansi(home));
    CreateKey(HKEY_LOCAL_MACHINE, (std::string(kJre) + "\\1.4.2").c_str());
    // A folder no ANSI code page of this run may hold, written as Windows keeps it: UTF-16.
    const std::wstring cyrillic =
        L"C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\jre";
    SetString(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Orvane\\Java2 Runtime Environment\\1.5"),
              L"VelunorJavaHome", cyrillic);
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kOwnClsid);
    SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", 1);
    // The registry stores "hide" while the panel is told "show", so 0 here becomes
    // setShowSysTray(true) below.
    SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon", 0);
    HandleAudit audit(library_.module());
    {
        FakeJvm::NativeFrame frame(jvm_);
        natives_.onLoad(frame.Env(), frame.PlatformClass(), frame.Panel());
    }
    EXPECT_TRUE(audit.Balanced());
    // The vector is flat, a version followed by its home. 1.3.1 is expected to be left out
    // although it has a home, and so is 1.4.2, whose key holds no VelunorJavaHome.
    EXPECT_EQ((std::vector<std::u16string>{u"1.4.1", U16(home), u"1.5", U16(cyrillic)}),
              jvm_.VectorTexts(jvm_.LastVector("setInstalledJREList")));
    EXPECT_TRUE(jvm_.VectorTexts(jvm_.LastVector("setInstalledJDKList")).empty());
    EXPECT_EQ((std::vector<std::string>{
                  "panel.setInstalledJREList(Vector)", "panel.setInstalledJDKList(Vector)",
                  "panel.setIExplorerDefault(true)", "panel.setNetscape6Default(false)",
                  "panel.setShowSysTray(true)", "panel.setShowBrowserPanel(true)"}),
              jvm_.Events());
}

// The registry starts at hidden (1) and the panel answers shown, so onSave has to write 0. A tray
// switch alone brings up no dialog, which is why the log ends with the tray query.
TEST_F(PanelDllTest, SaveSwitchesTheTrayAndShowsNoDialog) {
    SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon", 1);
    jvm_.SetAnswer("isSysTrayEnabled", true);
    {
        FakeJvm::NativeFrame frame(jvm_);
        natives_.onSave(frame.Env(), frame.PlatformClass(), frame.Panel());
    }
    EXPECT_EQ((std::vector<std::string>{"panel.isIExplorerDefault()", "panel.isNetscape6Default()",
                                        "panel.isSysTrayEnabled()"}),
              jvm_.Events());
    EXPECT_EQ(0u, ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon"));
    EXPECT_EQ("", jvm_.ThrownToCaller());
}

TEST_F(PanelDllTest, InitPutsTheProfileIntoUserHome) {
    wchar_t saved[1024];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", saved, 1024);
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring profile = L"C:\\Users\\Jos\u00e9-\u65e5\u672c\u8a9e";
    const struct {
        const wchar_t* profile;
        std::u16string expected;
    } rows[] = {{nullptr, U16(windows)}, {profile.c_str(), U16(profile)}};
    for (const auto& row : rows) {
        // A null value deletes the variable, and init must then fall back to the Windows
        // directory. Both rows share jvm_, so the second also checks that an earlier user.home is
        // replaced.
        SetEnvironmentVariableW(L"USERPROFILE", row.profile);
        FakeJvm::NativeFrame frame(jvm_);
        EXPECT_NE(nullptr, natives_.init(frame.Env(), frame.PlatformClass()));
        EXPECT_EQ(row.expected, jvm_.Property(u"user.home"));
    }
    // The environment belongs to the whole process, so later tests would see the change. n is 0
    // when the variable was not set, and it is then removed again.
    SetEnvironmentVariableW(L"USERPROFILE", n > 0 && n < 1024 ? saved : nullptr);
}

TEST_F(PanelDllTest, NullEnvironmentIsSurvived) {
    EXPECT_EQ(nullptr, natives_.init(nullptr, nullptr));
    natives_.onLoad(nullptr, nullptr, nullptr);
    natives_.onSave(nullptr, nullptr, nullptr);
    EXPECT_EQ(JNI_FALSE, natives_.showURL(nullptr, nullptr, nullptr));
}

} // namespace
