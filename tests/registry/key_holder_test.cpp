// KeyHolder and level-by-level paths, linked from the core, against the registry sandbox.
#include "settings/settings.h"
#include "support/handle_audit.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

using namespace cordreg;
using namespace testsupport;

namespace {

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
        ASSERT_EQ(holder.Open(HKEY_CURRENT_USER, "A", kKeyRead), 0);
        HKEY first = holder.Get();
        EXPECT_EQ(holder.Open(HKEY_CURRENT_USER, "Missing", kKeyRead), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(holder.Get(), first) << "a failed open keeps the held key";
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1);
        EXPECT_EQ(holder.Open(HKEY_CURRENT_USER, "B\\C", kKeyRead), 0) << "a path works too";
        EXPECT_NE(holder.Get(), first);
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1) << "the first key was closed";
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
}

TEST_F(KeyHolderTest, DeleteSubtreeOfMissingKeyReturnsOpenFailure) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Other");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", kKeyReadWrite), 0);
        EXPECT_EQ(parent.DeleteSubtree("Missing"), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Other"));
}

TEST_F(KeyHolderTest, DeleteSubtreeRemovesDeepTreeAndKeepsParentOpen) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\L1a\\L2\\L3");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\L1b");
    SetString(HKEY_CURRENT_USER, "Parent\\Doomed\\L1a\\L2", "v", "x");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Sibling");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", kKeyReadWrite), 0);
        HKEY before = parent.Get();
        EXPECT_EQ(parent.DeleteSubtree("Doomed"), 0);
        EXPECT_EQ(parent.Get(), before);
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1) << "only the parent stays open";
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Sibling"));
}

TEST_F(KeyHolderTest, DeleteSubtreeOfLeafKey) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Leaf");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", kKeyReadWrite), 0);
        EXPECT_EQ(parent.DeleteSubtree("Leaf"), 0);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Leaf"));
}

TEST_F(KeyHolderTest, DeleteSubtreeStopsAtDeniedSubkey) {
    // Enumeration order is alphabetical: "A" goes before the denied "B" stops the walk.
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\A");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\B\\Inner");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\C");
    {
        DeniedKey denied(HKEY_CURRENT_USER, "Parent\\Doomed\\B");
        HandleAudit audit(GetModuleHandleA(nullptr));
        {
            KeyHolder parent;
            ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", kKeyReadWrite), 0);
            EXPECT_EQ(parent.DeleteSubtree("Doomed"), ERROR_ACCESS_DENIED);
        }
        EXPECT_TRUE(audit.Balanced());
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed\\A")) << "deleted before stays";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed\\B\\Inner"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed"));
}

TEST_F(KeyHolderTest, DeleteSubtreeOfTreeDeeperThanTheStackAllows) {
    // Wine lets a tree grow far deeper than Windows' 512 levels; deleting it must not
    // exhaust the stack.
    constexpr int kDepth = 6000;
    HKEY level = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Parent\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &level, nullptr),
              0);
    for (int i = 1; i < kDepth; ++i) {
        HKEY next = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(level, "d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &next, nullptr), 0)
            << "level " << i;
        RegCloseKey(level);
        level = next;
    }
    RegCloseKey(level);
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", kKeyReadWrite), 0);
        EXPECT_EQ(parent.DeleteSubtree("Deep"), 0);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), kDepth + 1);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Deep"));
}

TEST_F(KeyHolderTest, ReachKeyPathStopsAtFirstMissingLevel) {
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        PluginSettingsKey key;
        EXPECT_EQ(OpenPluginSettingsKey(key, {kKeyRead, kKeyRead, kKeyRead, kKeyRead}),
                  ERROR_FILE_NOT_FOUND);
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
    RegCloseKey(leaked);
    EXPECT_FALSE(audit.Balanced()) << "a second close is reported";
}

} // namespace
