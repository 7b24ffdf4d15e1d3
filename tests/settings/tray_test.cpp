// ShowSysTray through the built library, and the tray state the library reads back.
#include "support/registry_paths.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"
#include "support/import_patch.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr char kHide[] = "HideSystemTrayIcon";
using ShowSysTrayFn = int(__cdecl*)(int);

class TrayTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;
    LoadedModule library_;
    ShowSysTrayFn show_ = library_.Get<ShowSysTrayFn>("ShowSysTray");
};

TEST_F(TrayTest, StoresHiddenFlagForEveryShowArgument) {
    struct Row {
        int show;
        DWORD stored;
    } const rows[] = {{1, 0}, {0, 1}, {5, 0}, {-1, 0}};
    CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.show);
        HandleAudit audit(library_.module());
        EXPECT_EQ(show_(row.show), 1);
        EXPECT_TRUE(audit.Balanced());
        // The four levels, and SOFTWARE once more: it names the registry whose change journal
        // the call keeps.
        EXPECT_EQ(audit.Opened(HandleKind::Registry), 5);
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kPluginKey, kHide, &data, &type));
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, kHide), row.stored);
    }
}

TEST_F(TrayTest, MissingLevelFailsAndCreatesNothing) {
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    HandleAudit audit(library_.module());
    EXPECT_EQ(show_(1), 0);
    EXPECT_TRUE(audit.Balanced());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Cordane"));
}

TEST_F(TrayTest, ReadOnlyVersionLevelFails) {
    CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
    DeniedKey denied(HKEY_LOCAL_MACHINE, kPluginKey);
    HandleAudit audit(library_.module());
    EXPECT_EQ(show_(1), 0);
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 3 + 1); // and SOFTWARE for the journal
}

// The library's RegSetValueExA, refusing the write after the key opened for writing, as a key that
// another program deleted in between refuses it.
int g_refusedWrites = 0;
LONG WINAPI RefusingRegSetValueExA(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD) {
    ++g_refusedWrites;
    return ERROR_KEY_DELETED;
}

TEST_F(TrayTest, RefusedWriteFails) {
    SetDword(HKEY_LOCAL_MACHINE, kPluginKey, kHide, 1);
    ImportPatch refusing(library_.module(), "advapi32.dll", "RegSetValueExA",
                         reinterpret_cast<void*>(&RefusingRegSetValueExA));
    ASSERT_TRUE(refusing.patched());
    g_refusedWrites = 0;
    HandleAudit audit(library_.module());

    EXPECT_EQ(show_(1), 0);

    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(g_refusedWrites, 1);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, kHide), 1u);
}

} // namespace
