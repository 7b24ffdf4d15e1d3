// IsSysTrayEnabled over the values a machine may hold, linked from the core.
#include "settings/settings.h"
#include "support/registry_paths.h"
#include "support/handle_audit.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr char kHide[] = "HideSystemTrayIcon";

TEST(TrayState, AnswersFromStoredValue) {
    struct Row {
        const char* what;
        bool createKey;
        DWORD type;
        std::string data; // empty with createKey: value missing
        int enabled;
    };
    const DWORD zero = 0, one = 1, two = 2;
    // Only a value that is present and holds zero in at most four bytes gives 1 here. The registry
    // type does not decide: binary zeros count like a DWORD, while eight zero bytes give 0.
    const Row rows[] = {
        {"key missing", false, 0, "", 0},
        {"value missing", true, 0, "", 0},
        {"shown", true, REG_DWORD, std::string(reinterpret_cast<const char*>(&zero), 4), 1},
        {"hidden", true, REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4), 0},
        {"two", true, REG_DWORD, std::string(reinterpret_cast<const char*>(&two), 4), 0},
        {"8 bytes", true, REG_QWORD, std::string(8, '\0'), 0},
        {"zero as binary", true, REG_BINARY, std::string(4, '\0'), 1},
        {"one byte zero", true, REG_BINARY, std::string(1, '\0'), 1},
        {"one byte one", true, REG_BINARY, std::string(1, '\1'), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Scoped to one row, so a row sets up its own key and value instead of building on the one
        // before.
        RegistrySandbox sandbox;
        if (row.createKey) {
            CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
        }
        // Rows with data also have createKey set, so the key exists to be opened.
        if (!row.data.empty()) {
            HKEY key;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_ALL_ACCESS, &key), 0);
            RegSetValueExA(key, kHide, 0, row.type, reinterpret_cast<const BYTE*>(row.data.data()),
                           static_cast<DWORD>(row.data.size()));
            RegCloseKey(key);
        }
        // IsSysTrayEnabled is linked into the test program, so the audited module is the
        // executable itself. The audit starts after the setup has closed its key and covers only
        // the call.
        HandleAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(cordreg::IsSysTrayEnabled(), row.enabled);
        EXPECT_TRUE(audit.Balanced());
    }
}

} // namespace
