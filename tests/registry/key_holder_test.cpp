// KeyHolder and level-by-level paths, linked from the core, against the registry sandbox.
#include "settings/settings.h"
#include "support/handle_audit.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

using namespace cordreg;
using namespace testsupport;

namespace {

// Checks that a holder owns one registry key at a time and that a path opened level by level keeps
// what it reached when it fails partway. A handle audit counts the keys this program opens and
// closes. Tests that need keys create them ahead of the audit, so that arranging them is not
// counted, and inner blocks end the holders' lives before the balance is read.
class KeyHolderTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;
};

TEST_F(KeyHolderTest, CloseOfEmptyHolderCallsNothing) {
    HandleAudit audit(GetModuleHandleA(nullptr));
    KeyHolder holder;
    EXPECT_EQ(holder.Close(), 0);
    EXPECT_EQ(audit.Closed(HandleKind::Registry), 0);
}

TEST_F(KeyHolderTest, OpenReplacesOnlyOnSuccess) {
    CreateKey(HKEY_CURRENT_USER, "A");
    CreateKey(HKEY_CURRENT_USER, "B\\C");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder holder;
        ASSERT_EQ(holder.Open(HKEY_CURRENT_USER, "A", KEY_READ), 0);
        HKEY first = holder.Get();
        EXPECT_EQ(holder.Open(HKEY_CURRENT_USER, "Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(holder.Get(), first) << "a failed open keeps the held key";
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1);
        EXPECT_EQ(holder.Open(HKEY_CURRENT_USER, "B\\C", KEY_READ), 0) << "a path works too";
        EXPECT_NE(holder.Get(), first);
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1) << "the first key was closed";
    }
    EXPECT_TRUE(audit.Balanced());
    // A and B\C make two; the failed open of Missing adds nothing.
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
}

TEST_F(KeyHolderTest, ReachKeyPathStopsAtFirstMissingLevel) {
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        PluginSettingsKey key;
        EXPECT_EQ(OpenPluginSettingsKey(key, {KEY_READ, KEY_READ, KEY_READ, KEY_READ}),
                  ERROR_FILE_NOT_FOUND);
        // SOFTWARE and Orvane open as levels 0 and 1. The third level is missing, so Get answers
        // null and not the deepest key reached.
        EXPECT_NE(key.levels[1].Get(), nullptr);
        EXPECT_EQ(key.levels[2].Get(), nullptr);
        EXPECT_EQ(key.Get(), nullptr);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
}

TEST_F(KeyHolderTest, AuditReportsLeaksAndStrayCloses) {
    CreateKey(HKEY_CURRENT_USER, "A");
    HandleAudit audit(GetModuleHandleA(nullptr));
    HKEY leaked = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &leaked), 0);
    EXPECT_FALSE(audit.Balanced());
    RegCloseKey(leaked);
    EXPECT_TRUE(audit.Balanced());
    // Closes the same handle value again on purpose: an excess close must upset the balance just
    // as a leak does.
    RegCloseKey(leaked);
    EXPECT_FALSE(audit.Balanced()) << "a second close is reported";
}

} // namespace
