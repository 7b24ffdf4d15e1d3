// onLoad and init: runtime lists from a sandboxed registry, the panel's state, "user.home".
#include "zorvik_plugin_panel_VelunorPlatform.h"

#include "panel/panel.h"

#include "fakejvm.h"
#include "java_calls.h"
#include "standins.h"
#include "support/registry_paths.h"
#include "support/handle_audit.h"
#include "support/import_patch.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include "text_conversions.h"

#include <string>
#include <vector>

using fakejvm::FakeJvm;
using testsupport::HandleAudit;
using testsupport::HandleKind;
using testsupport::kHome;
using testsupport::kJdk;
using testsupport::kJre;
using testsupport::RegistrySandbox;

namespace {

using paneltest::Ansi;
using paneltest::NonAsciiName;
using paneltest::U16;

// A string value written with exactly the bytes given: no terminating zero unless included.
void SetRawString(const char* path, const char* name, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

void AddVersion(const char* listKey, const std::string& version, const std::string* home) {
    const std::string path = std::string(listKey) + "\\" + version;
    testsupport::CreateKey(HKEY_LOCAL_MACHINE, path.c_str());
    if (home != nullptr) {
        testsupport::SetString(HKEY_LOCAL_MACHINE, path.c_str(), kHome, *home);
    }
}

// Wine's narrow registry calls take paths of at most 259 characters, so a long version name is
// created below its already open list key.
void AddLongVersion(const std::string& version, const std::string& home) {
    HKEY list = nullptr;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kJre, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &list, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(list, version.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    RegSetValueExA(key, kHome, 0, REG_SZ, reinterpret_cast<const BYTE*>(home.c_str()),
                   static_cast<DWORD>(home.size() + 1));
    RegCloseKey(key);
    RegCloseKey(list);
}

// onLoad in a native frame of jvm, against the scripted machine; its events go to jvm's log.
void CallOnLoad(FakeJvm& jvm, const standins::Script& machine) {
    standins::Use(machine, &jvm.Events());
    FakeJvm::NativeFrame frame(jvm);
    cordreg::RunOnLoad(frame.Env(), frame.Panel(), standins::kOperations);
}

class LoadTest : public ::testing::Test {
protected:
    void TearDown() override { standins::Use({}, nullptr); }

    void Load(const standins::Script& machine) {
        CallOnLoad(jvm_, machine);
        jre_ = jvm_.VectorTexts(jvm_.LastVector("setInstalledJREList"));
        jdk_ = jvm_.VectorTexts(jvm_.LastVector("setInstalledJDKList"));
    }

    RegistrySandbox sandbox_;
    FakeJvm jvm_;
    std::vector<std::u16string> jre_;
    std::vector<std::u16string> jdk_;
};

TEST_F(LoadTest, ListsVersionsFromOneFourWithAHomeAndSetsTheState) {
    const std::string h131 = "C:\\j2re1.3.1", h14 = "C:\\j2re1.4", h141 = "C:\\j2re1.4.1",
                      h20 = "D:\\Java\\2.0", sdk = "C:\\j2sdk1.4.1";
    AddVersion(kJre, "1.3.1", &h131);
    AddVersion(kJre, "1.4", &h14);
    AddVersion(kJre, "1.4.1", &h141);
    AddVersion(kJre, "1.4.2", nullptr);
    AddVersion(kJre, "2.0", &h20);
    AddVersion(kJdk, "1.4.1", &sdk);
    standins::Script machine;
    machine.ieDefault = 1;
    machine.trayEnabled = 1;
    HandleAudit audit(GetModuleHandleA(nullptr));
    Load(machine);
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(
        (std::vector<std::u16string>{u"1.4", U16(h14), u"1.4.1", U16(h141), u"2.0", U16(h20)}),
        jre_);
    EXPECT_EQ((std::vector<std::u16string>{u"1.4.1", U16(sdk)}), jdk_);
    EXPECT_EQ((std::vector<std::string>{
                  "panel.setInstalledJREList(Vector)", "panel.setInstalledJDKList(Vector)",
                  "IsJava2IExplorerDefault", "panel.setIExplorerDefault(true)",
                  "IsJava2Netscape6Default", "panel.setNetscape6Default(false)", "IsSysTrayEnabled",
                  "panel.setShowSysTray(true)", "panel.setShowBrowserPanel(true)"}),
              jvm_.Events());
    EXPECT_EQ("", jvm_.ThrownToCaller());
}

TEST_F(LoadTest, MissingKeysGiveEmptyListsAndTheSettersStillRun) {
    standins::Script machine;
    machine.nsDefault = 1;
    Load(machine);
    EXPECT_NE(nullptr, jvm_.LastVector("setInstalledJREList"));
    EXPECT_NE(jvm_.LastVector("setInstalledJREList"), jvm_.LastVector("setInstalledJDKList"));
    EXPECT_TRUE(jre_.empty());
    EXPECT_TRUE(jdk_.empty());
    EXPECT_EQ((std::vector<std::string>{
                  "panel.setInstalledJREList(Vector)", "panel.setInstalledJDKList(Vector)",
                  "IsJava2IExplorerDefault", "panel.setIExplorerDefault(false)",
                  "IsJava2Netscape6Default", "panel.setNetscape6Default(true)", "IsSysTrayEnabled",
                  "panel.setShowSysTray(false)", "panel.setShowBrowserPanel(true)"}),
              jvm_.Events());
}

TEST_F(LoadTest, NonAsciiVersionAndFolderReachJavaUnchanged) {
    const std::wstring name = NonAsciiName();
    ASSERT_FALSE(name.empty());
    const std::wstring version = L"1.4.1-" + name;
    const std::wstring home = L"C:\\Programme\\" + name + L"\\jre";
    const std::string ansiHome = Ansi(home);
    AddVersion(kJre, Ansi(version), &ansiHome);
    Load({});
    EXPECT_EQ((std::vector<std::u16string>{U16(version), U16(home)}), jre_);
}

// Names and folders as Windows holds them, in UTF-16, whatever the ANSI code page of the run:
// a Cyrillic or Japanese folder has no form in code page 1252, and a name of 150 kanji takes 306
// bytes in code page 932, more than a 260-byte name buffer, which must cost that name at most
// and never the versions enumerated after it.
TEST_F(LoadTest, NamesAndFoldersOutsideTheAnsiCodePageReachJavaUnchanged) {
    const std::wstring jre = L"SOFTWARE\\Orvane\\Java2 Runtime Environment\\";
    const std::wstring jdk = L"SOFTWARE\\Orvane\\Java Development Kit\\";
    const std::wstring cyrillic =
        L"C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\jre";
    const std::wstring japanese = L"D:\\\u30d7\u30ed\u30b0\u30e9\u30e0\\j2re";
    const std::wstring longName = L"1.4.1-" + std::wstring(150, L'\u65e5');
    testsupport::SetString(HKEY_LOCAL_MACHINE, jre + L"1.4", L"VelunorJavaHome", cyrillic);
    testsupport::SetString(HKEY_LOCAL_MACHINE, jre + longName, L"VelunorJavaHome", japanese);
    testsupport::SetString(HKEY_LOCAL_MACHINE, jre + L"1.4.2", L"VelunorJavaHome", L"C:\\j2re");
    testsupport::SetString(HKEY_LOCAL_MACHINE, jdk + L"1.4.1", L"VelunorJavaHome", japanese);
    HandleAudit audit(GetModuleHandleA(nullptr));
    Load({});
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ((std::vector<std::u16string>{u"1.4", U16(cyrillic), U16(longName), U16(japanese),
                                           u"1.4.2", u"C:\\j2re"}),
              jre_);
    EXPECT_EQ((std::vector<std::u16string>{u"1.4.1", U16(japanese)}), jdk_);
}

// Each version costs two strings, and each goes as soon as the Vector holds it: 200 versions
// under each key stay within the local references a native frame may hold without asking.
TEST_F(LoadTest, TwoHundredVersionsUnderEachKeyStayWithinTheLocalCapacity) {
    std::vector<std::u16string> expected;
    for (int i = 100; i < 300; ++i) {
        const std::string version = "1.4." + std::to_string(i);
        const std::string home = "C:\\j2re1.4." + std::to_string(i);
        AddVersion(kJre, version, &home);
        AddVersion(kJdk, version, &home);
        expected.push_back(U16(version));
        expected.push_back(U16(home));
    }
    Load({});
    EXPECT_EQ(expected, jre_);
    EXPECT_EQ(expected, jdk_);
    EXPECT_LE(jvm_.PeakLocals(), FakeJvm::kLocalCapacity);
    EXPECT_EQ("", jvm_.ThrownToCaller());
}

TEST_F(LoadTest, OddValuesAndLongNamesNeverOverrunTheBuffers) {
    const std::string key = kJre;
    // 5 bytes without a terminating zero; 259 characters and the zero (fills the buffer); 260
    // characters without a zero (would not fit terminated); an empty value.
    SetRawString((key + "\\1.5").c_str(), kHome, "C:\\jr");
    const std::string longest(259, 'L');
    SetRawString((key + "\\1.6").c_str(), kHome, longest + std::string(1, '\0'));
    SetRawString((key + "\\1.7").c_str(), kHome, std::string(260, 'X'));
    SetRawString((key + "\\1.8").c_str(), kHome, "");
    // A version whose full path just fits 259 characters is listed; one character more and the
    // path would not fit the buffer, so that version is skipped.
    const size_t fits = cordreg::kPanelPathSize - 1 - key.size() - 1;
    AddLongVersion("8" + std::string(fits - 1, 'f'), "C:\\fits");
    AddLongVersion("9" + std::string(fits, 'n'), "C:\\long");
    Load({});
    EXPECT_EQ((std::vector<std::u16string>{u"1.5", u"C:\\jr", u"1.6", U16(longest), u"1.8", u"",
                                           U16("8" + std::string(fits - 1, 'f')), u"C:\\fits"}),
              jre_);
}

TEST_F(LoadTest, RuntimeListLeavesTheVectorAloneWhenTheVmRunsOutOfStrings) {
    const std::string h = "C:\\j2re1.4.1";
    AddVersion(kJre, "1.4.1", &h);
    AddVersion(kJre, "1.4.2", &h);
    jvm_.FailStringCreation(1); // the first version's folder cannot be made
    Load({});
    EXPECT_TRUE(jvm_.Events().empty()); // the panel is not handed a half-made list
    EXPECT_EQ("java/lang/OutOfMemoryError", jvm_.ThrownToCaller());
}

// The VM may refuse an object, a class reference or a local reference at any point: onLoad
// stops right there, makes no further JNI call, and the OutOfMemoryError reaches its caller.
TEST_F(LoadTest, VmOutOfMemoryStopsOnLoadWhereItHappened) {
    const std::string home = "C:\\j2re1.4.1";
    AddVersion(kJre, "1.4.1", &home);
    const std::vector<std::string> listsAndQuery = {"panel.setInstalledJREList(Vector)",
                                                    "panel.setInstalledJDKList(Vector)",
                                                    "IsJava2IExplorerDefault"};
    const paneltest::RefusedCall rows[] = {
        {"NewObject", 0, "the runtimes' Vector", {}},
        {"NewObject", 1, "the development kits' Vector", {}},
        {"GetObjectClass", 0, "the Vector's class, for addElement", {}},
        {"GetObjectClass", 2, "the panel's class, for setInstalledJREList", {}},
        {"GetObjectClass", 4, "the panel's class, for setIExplorerDefault", listsAndQuery},
        {"NewLocalRef", 0, "the panel's own reference", {}},
        {"NewString", 0, "the version's name", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.function) + ": " + row.what);
        FakeJvm jvm;
        jvm.FailNext({row.function}, row.skip);
        CallOnLoad(jvm, {});
        EXPECT_EQ(row.events, jvm.Events());
        EXPECT_EQ("java/lang/OutOfMemoryError", jvm.ThrownToCaller());
    }
}

// Each panel method onLoad calls may throw: the events stop there and the exception reaches
// onLoad's caller.
TEST_F(LoadTest, PanelMethodThatThrowsEndsOnLoadThere) {
    const std::string home = "C:\\j2re1.4.1";
    AddVersion(kJre, "1.4.1", &home);
    standins::Script machine;
    machine.ieDefault = 1;
    FakeJvm all;
    CallOnLoad(all, machine);
    const std::vector<paneltest::JavaCall> calls = paneltest::FirstJavaCalls(all.Events());
    ASSERT_EQ(6u, calls.size());
    for (const paneltest::JavaCall& call : calls) {
        SCOPED_TRACE(call.method);
        FakeJvm jvm;
        jvm.ThrowFrom(call.method, "java/lang/IllegalStateException");
        CallOnLoad(jvm, machine);
        EXPECT_EQ(
            paneltest::EventsUntilItThrows(all.Events(), call, "java/lang/IllegalStateException"),
            jvm.Events());
        EXPECT_EQ("java/lang/IllegalStateException", jvm.ThrownToCaller());
    }
}

// What the natives tell a debugger, recorded at the import of OutputDebugStringA.
std::vector<std::string> g_debugLines;
void WINAPI RecordDebugLine(LPCSTR text) {
    g_debugLines.push_back(text);
}

TEST_F(LoadTest, MissingVectorClassHandsNothingToThePanel) {
    jvm_.HideClass("java/util/Vector");
    g_debugLines.clear();
    {
        const testsupport::ImportPatch debugger(GetModuleHandleA(nullptr), "kernel32.dll",
                                                "OutputDebugStringA",
                                                reinterpret_cast<void*>(&RecordDebugLine));
        ASSERT_TRUE(debugger.patched());
        Load({});
    }
    EXPECT_TRUE(jvm_.Events().empty());
    EXPECT_EQ("java/lang/NoClassDefFoundError", jvm_.ThrownToCaller());
    // The holder's exception ends onLoad, which can return nothing: its text goes to a debugger.
    EXPECT_EQ(std::vector<std::string>{"SmartJClassRefException::Class Not Found"}, g_debugLines);
}

TEST(ReadVelunorJavaHomeTest, ReadsOnlyWhatFitsAndClosesTheKey) {
    RegistrySandbox sandbox;
    const std::string path = std::string(kJre) + "\\1.4.1";
    const std::wstring widePath(path.begin(), path.end());
    wchar_t buffer[cordreg::kPanelPathSize + 8];
    EXPECT_FALSE(cordreg::ReadVelunorJavaHome(widePath.c_str(), buffer)); // no key
    testsupport::CreateKey(HKEY_LOCAL_MACHINE, path.c_str());
    EXPECT_FALSE(cordreg::ReadVelunorJavaHome(widePath.c_str(), buffer)); // no value
    testsupport::SetString(HKEY_LOCAL_MACHINE, path.c_str(), kHome, std::string(300, 'x'));
    EXPECT_FALSE(cordreg::ReadVelunorJavaHome(widePath.c_str(), buffer)); // too long
    testsupport::SetString(HKEY_LOCAL_MACHINE, path.c_str(), kHome, "C:\\jre");
    HandleAudit audit(GetModuleHandleA(nullptr));
    EXPECT_TRUE(cordreg::ReadVelunorJavaHome(widePath.c_str(), buffer));
    EXPECT_STREQ(L"C:\\jre", buffer);
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(1, audit.Opened(HandleKind::Registry));
}

// ---- init

class InitTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t saved[1024];
        const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", saved, 1024);
        hadProfile_ = n > 0 && n < 1024;
        if (hadProfile_) {
            savedProfile_ = saved;
        }
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"USERPROFILE", hadProfile_ ? savedProfile_.c_str() : nullptr);
    }

    // Runs init; returns the text of what it returned, or "<null>".
    std::u16string Init() {
        FakeJvm::NativeFrame frame(jvm_);
        jobject previous = cordreg::RunInit(frame.Env());
        return previous != nullptr ? FakeJvm::Text(jvm_.Deref(previous)) : u"<null>";
    }

    static std::u16string WindowsFolder() {
        wchar_t folder[MAX_PATH];
        GetWindowsDirectoryW(folder, MAX_PATH);
        return U16(std::wstring(folder));
    }

    FakeJvm jvm_;
    bool hadProfile_ = false;
    std::wstring savedProfile_;
};

TEST_F(InitTest, UserHomeIsTheProfileOrTheWindowsFolder) {
    // Any UTF-16 name, also one the ANSI code page of this run cannot show.
    const std::wstring nonAscii = L"C:\\Users\\Jos\u00e9-\u65e5\u672c\u8a9e-\u0416";
    const std::wstring longest = L"C:\\" + std::wstring(256, L'p'); // 259 characters
    const std::wstring tooLong = longest + L"q";
    struct Row {
        const char* name;
        const wchar_t* profile; // null: unset
        std::u16string expected;
    } const rows[] = {
        {"ASCII profile", L"C:\\users\\panel", u"C:\\users\\panel"},
        {"non-ASCII profile", nonAscii.c_str(), U16(nonAscii)},
        {"unset", nullptr, WindowsFolder()},
        {"empty", L"", WindowsFolder()},
        {"259 characters", longest.c_str(), U16(longest)},
        {"260 characters", tooLong.c_str(), WindowsFolder()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jvm_.SetProperty(u"user.home", u"C:\\before");
        SetEnvironmentVariableW(L"USERPROFILE", row.profile);
        EXPECT_EQ(u"C:\\before", Init()); // the previous value comes back
        EXPECT_EQ(row.expected, jvm_.Property(u"user.home"));
        EXPECT_EQ("", jvm_.ThrownToCaller());
    }
}

TEST_F(InitTest, UnmadeProfileStringFallsBackToJavaHome) {
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\panel");
    jvm_.FailStringCreation();
    EXPECT_EQ(u"C:\\java-default-home", Init());
    EXPECT_EQ(u"C:\\Program Files\\Java\\j2re1.4.1", jvm_.Property(u"user.home"));
    EXPECT_EQ("", jvm_.ThrownToCaller()); // cleared before the fallback's calls
}

TEST_F(InitTest, NoProfileStringAndNoJavaHomeChangesNothing) {
    jvm_.RemoveProperty(u"java.home");
    jvm_.FailStringCreation();
    EXPECT_EQ(u"<null>", Init());
    EXPECT_EQ(u"C:\\java-default-home", jvm_.Property(u"user.home"));
}

// Each Java call init makes may throw: init stops right there, returns null and leaves the
// exception to its caller, with "user.home" as it was. The test VM also fails any JNI call made
// after a Java call without an exception check in between, as a checked real VM reports it.
TEST_F(InitTest, JavaExceptionStopsInitWhereItWasThrown) {
    const struct {
        const char* method;
        bool fallback; // the profile string cannot be made, so "java.home" is read
    } rows[] = {{"getProperties", false},
                {"getProperties", true},
                {"get", true},
                {"put", false},
                {"put", true}};
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\panel");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + (row.fallback ? " with the fallback" : ""));
        FakeJvm jvm;
        jvm.ThrowFrom(row.method, "java/lang/SecurityException");
        if (row.fallback) {
            jvm.FailStringCreation();
        }
        {
            FakeJvm::NativeFrame frame(jvm);
            EXPECT_EQ(nullptr, cordreg::RunInit(frame.Env()));
        }
        EXPECT_EQ("java/lang/SecurityException", jvm.ThrownToCaller());
        EXPECT_EQ(u"C:\\java-default-home", jvm.Property(u"user.home"));
    }
}

TEST_F(InitTest, UnmadeClassReferenceLeavesUserHomeAlone) {
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\panel");
    jvm_.FailNext({"GetObjectClass"});
    EXPECT_EQ(u"<null>", Init());
    EXPECT_EQ("java/lang/OutOfMemoryError", jvm_.ThrownToCaller());
    EXPECT_EQ(u"C:\\java-default-home", jvm_.Property(u"user.home"));
}

TEST_F(InitTest, NullEnvironmentReturnsNull) {
    EXPECT_EQ(nullptr, cordreg::RunInit(nullptr));
}

TEST(FindUserHomeDirectoryTest, NullBufferIsRefused) {
    EXPECT_FALSE(cordreg::FindUserHomeDirectory(nullptr));
}

} // namespace
