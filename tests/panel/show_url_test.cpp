// showURL against Wine's real Internet Explorer application object.
#include "panel/panel.h"

#include "browser_session.h"
#include "support/com_audit.h"
#include "fakejvm.h"
#include "support/temp_dir.h"
#include "text_conversions.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

using fakejvm::FakeJvm;
using paneltest::U16;
using testsupport::ComAudit;

namespace {

// A file URL of a page in a temporary folder; name may hold any UTF-16 text.
std::wstring MakePage(const testsupport::TempDir& dir, const std::wstring& name) {
    const std::wstring path = cordreg::Widen(dir.path().c_str()) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    const char page[] = "<html><body>cordreg</body></html>";
    DWORD written = 0;
    WriteFile(file, page, sizeof(page) - 1, &written, nullptr);
    CloseHandle(file);
    std::wstring url = L"file:///" + path;
    for (wchar_t& c : url) {
        c = c == L'\\' ? L'/' : c;
    }
    return url;
}

// The apartment this thread is in now: initialising answers S_FALSE inside one, S_OK outside.
HRESULT ProbeApartment() {
    const HRESULT r = CoInitialize(nullptr);
    if (SUCCEEDED(r)) {
        CoUninitialize();
    }
    return r;
}

class ShowUrlTest : public ::testing::Test {
protected:
    // Calls showURL with a Java string of url (or null), the COM calls audited.
    jboolean Show(const std::wstring* url) {
        FakeJvm::NativeFrame frame(jvm_);
        jstring str = url != nullptr ? frame.String(U16(*url)) : nullptr;
        frame.PlatformClass(); // as the VM passes it to a static native
        const size_t live = jvm_.LiveLocals();
        const paneltest::DetachedStdHandles detached;
        const jboolean shown = cordreg::RunShowUrl(frame.Env(), str);
        EXPECT_EQ(live, jvm_.LiveLocals()) << "the URL holder's reference stayed";
        return shown;
    }

    FakeJvm jvm_;
    testsupport::TempDir dir_;
};

TEST_F(ShowUrlTest, NullUrlIsFalseWithoutTouchingCom) {
    ComAudit audit(GetModuleHandleA(nullptr));
    EXPECT_EQ(JNI_FALSE, Show(nullptr));
    EXPECT_EQ(0, audit.InitCalls());
    EXPECT_EQ(0, audit.Created());
    EXPECT_EQ(0u, jvm_.CallCount());
}

TEST_F(ShowUrlTest, FileUrlOpensAndComIsBalanced) {
    const std::wstring url = MakePage(dir_, L"page.html");
    {
        ComAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(JNI_TRUE, Show(&url));
        EXPECT_EQ(1, audit.Initialized());
        EXPECT_EQ(1, audit.Uninitialized());
        EXPECT_EQ(1, audit.Created());
        EXPECT_EQ(std::vector<std::wstring>{url}, audit.Strings());
    }
    EXPECT_EQ(S_OK, ProbeApartment()); // no apartment left behind on this thread
}

TEST_F(ShowUrlTest, NonAsciiUrlReachesTheBrowserUnchanged) {
    // Characters beyond any one ANSI code page reach the browser only as UTF-16. (They go in the
    // query: Wine stores file names in the Unix locale, which may not be able to hold them.)
    const std::wstring url =
        MakePage(dir_, L"page.html") + L"?user=Jos\u00e9&lang=\u65e5\u672c\u0416#\u00fc\u20ac";
    ComAudit audit(GetModuleHandleA(nullptr));
    EXPECT_EQ(JNI_TRUE, Show(&url));
    EXPECT_EQ(std::vector<std::wstring>{url}, audit.Strings());
}

TEST_F(ShowUrlTest, CallerApartmentIsKept) {
    const std::wstring url = MakePage(dir_, L"sta.html");
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    {
        ComAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(JNI_TRUE, Show(&url));
        EXPECT_EQ(1, audit.Initialized()); // S_FALSE, balanced as well
        EXPECT_EQ(1, audit.Uninitialized());
    }
    EXPECT_EQ(S_FALSE, ProbeApartment());
    CoUninitialize();

    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        ComAudit audit(GetModuleHandleA(nullptr));
        Show(&url);
        EXPECT_EQ(1, audit.InitCalls());
        EXPECT_EQ(0, audit.Initialized()); // RPC_E_CHANGED_MODE: not ours to undo
        EXPECT_EQ(0, audit.Uninitialized());
    }
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    CoUninitialize();
}

TEST_F(ShowUrlTest, NoBrowserObjectIsFalseAndTouchesNoString) {
    const std::wstring url = MakePage(dir_, L"none.html");
    ComAudit audit(GetModuleHandleA(nullptr));
    audit.FailCreation(REGDB_E_CLASSNOTREG);
    EXPECT_EQ(JNI_FALSE, Show(&url));
    EXPECT_EQ(1, audit.Initialized());
    EXPECT_EQ(1, audit.Uninitialized());
    EXPECT_TRUE(audit.Strings().empty());
    EXPECT_EQ(0u, jvm_.CallsOf("GetStringChars"));
}

// The VM may refuse the URL's own reference or its characters: showURL answers false, hands
// the browser nothing, and the OutOfMemoryError reaches its caller.
TEST_F(ShowUrlTest, VmOutOfMemoryIsFalseAndNavigatesNowhere) {
    const std::wstring url = MakePage(dir_, L"refused.html");
    for (const char* function : {"NewLocalRef", "GetStringChars"}) {
        SCOPED_TRACE(function);
        jvm_.FailNext({function});
        ComAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(JNI_FALSE, Show(&url));
        EXPECT_TRUE(audit.Strings().empty());
        EXPECT_EQ(audit.Initialized(), audit.Uninitialized());
        EXPECT_EQ("java/lang/OutOfMemoryError", jvm_.ThrownToCaller());
    }
}

TEST_F(ShowUrlTest, NullEnvironmentIsFalseAndComStaysBalanced) {
    ComAudit audit(GetModuleHandleA(nullptr));
    FakeJvm::NativeFrame frame(jvm_);
    jstring str = frame.String(u"file:///C:/windows/win.ini");
    const paneltest::DetachedStdHandles detached;
    EXPECT_EQ(JNI_FALSE, cordreg::RunShowUrl(nullptr, str));
    EXPECT_EQ(audit.Initialized(), audit.Uninitialized());
}

} // namespace
