// showURL through the built cordreg.dll, against Wine's browser object.
#include "browser_session.h"
#include "support/com_audit.h"
#include "fakejvm.h"
#include "natives_dll.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cwchar>
#include <string>
#include <vector>

using fakejvm::FakeJvm;
using testsupport::ComAudit;

namespace {

// Calls the exported showURL on a Java string built by the fake VM while ComAudit, attached to the
// loaded library, counts its COM calls and records the strings it passes on. natives_ is filled
// from library_, so the order of these members matters.
class ShowUrlDllTest : public ::testing::Test {
protected:
    jboolean Show(const wchar_t* url) {
        FakeJvm::NativeFrame frame(jvm_);
        jstring str =
            url != nullptr ? frame.String(std::u16string(url, url + std::wcslen(url))) : nullptr;
        const paneltest::DetachedStdHandles detached;
        return natives_.showURL(frame.Env(), frame.PlatformClass(), str);
    }

    testsupport::LoadedModule library_;
    paneltest::DllNatives natives_{library_};
    FakeJvm jvm_;
};

TEST_F(ShowUrlDllTest, NullUrlIsFalseWithoutCom) {
    ComAudit audit(library_.module());
    EXPECT_EQ(JNI_FALSE, Show(nullptr));
    EXPECT_EQ(0, audit.InitCalls());
    EXPECT_EQ(0, audit.Created());
}

TEST_F(ShowUrlDllTest, FileUrlIsTrueAndComBalanced) {
    const wchar_t url[] = L"file:///C:/windows/win.ini?who=Jos\u00e9&\u65e5\u672c";
    {
        // The audit ends with this block, before the test makes its own COM calls.
        ComAudit audit(library_.module());
        EXPECT_EQ(JNI_TRUE, Show(url));
        EXPECT_EQ(1, audit.Initialized());
        EXPECT_EQ(1, audit.Uninitialized());
        EXPECT_EQ(std::vector<std::wstring>{url}, audit.Strings());
    }
    // S_FALSE would mean that showURL left an apartment open. It also counts as success, so either
    // answer needs its own CoUninitialize.
    const HRESULT apartment = CoInitialize(nullptr);
    EXPECT_EQ(S_OK, apartment); // nothing left initialised on this thread
    if (SUCCEEDED(apartment)) {
        CoUninitialize();
    }
}

} // namespace
