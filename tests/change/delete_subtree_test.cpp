// DeleteSubtree outside a change, against the registry sandbox: depth first, level by level, the
// parent left open, a tree deeper than the stack allows.
#include "change/change.h"
#include "support/handle_audit.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

using namespace cordreg;
using namespace testsupport;

namespace {

class DeleteSubtreeTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;
};

TEST_F(DeleteSubtreeTest, OfMissingKeyReturnsOpenFailure) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Other");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", KEY_READ | KEY_WRITE), 0);
        EXPECT_EQ(change::DeleteSubtree(parent.Get(), "Missing"), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Other"));
}

TEST_F(DeleteSubtreeTest, RemovesDeepTreeAndKeepsParentOpen) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\L1a\\L2\\L3");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\L1b");
    SetString(HKEY_CURRENT_USER, "Parent\\Doomed\\L1a\\L2", "v", "x");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Sibling");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", KEY_READ | KEY_WRITE), 0);
        HKEY before = parent.Get();
        EXPECT_EQ(change::DeleteSubtree(parent.Get(), "Doomed"), 0);
        EXPECT_EQ(parent.Get(), before);
        EXPECT_EQ(audit.StillOpen(HandleKind::Registry), 1) << "only the parent stays open";
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Sibling"));
}

TEST_F(DeleteSubtreeTest, OfLeafKey) {
    CreateKey(HKEY_CURRENT_USER, "Parent\\Leaf");
    HandleAudit audit(GetModuleHandleA(nullptr));
    {
        KeyHolder parent;
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", KEY_READ | KEY_WRITE), 0);
        EXPECT_EQ(change::DeleteSubtree(parent.Get(), "Leaf"), 0);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Leaf"));
}

TEST_F(DeleteSubtreeTest, StopsAtDeniedSubkey) {
    // Enumeration order is alphabetical: "A" goes before the denied "B" stops the walk.
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\A");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\B\\Inner");
    CreateKey(HKEY_CURRENT_USER, "Parent\\Doomed\\C");
    {
        DeniedKey denied(HKEY_CURRENT_USER, "Parent\\Doomed\\B");
        HandleAudit audit(GetModuleHandleA(nullptr));
        {
            KeyHolder parent;
            ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", KEY_READ | KEY_WRITE), 0);
            EXPECT_EQ(change::DeleteSubtree(parent.Get(), "Doomed"), ERROR_ACCESS_DENIED);
        }
        EXPECT_TRUE(audit.Balanced());
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed\\A")) << "deleted before stays";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed\\B\\Inner"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent\\Doomed"));
}

TEST_F(DeleteSubtreeTest, OfTreeDeeperThanTheStackAllows) {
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
        ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Parent", KEY_READ | KEY_WRITE), 0);
        EXPECT_EQ(change::DeleteSubtree(parent.Get(), "Deep"), 0);
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), kDepth + 1);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Parent\\Deep"));
}

} // namespace
