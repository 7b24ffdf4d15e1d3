// The plug-in folder list, linked from the core: its order, its filter, and that every node is
// freed, also when one cannot be allocated.
#include "change/change.h"
#include "gecko/gecko.h"
#include "gecko/node_allocations.h"
#include "support/plugin_fixtures.h"
#include "support/handle_audit.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using namespace geckotest;
using ::testing::ElementsAre;

namespace {

// Lays out browser keys in a registry sandbox, has BuildGeckoPluginFolderList walk them, and
// checks the folders listed, their order and the nodes allocated and freed. Folders copies the
// linked list into a vector for comparing and leaves the nodes to the list that owns them. The
// fixture adds folders on disk, so that whole changes can run and can be made to fail by a
// NodeTracker with a limit. The sandbox has to stand before a key is written, and a tracker before
// the nodes it counts.
std::vector<std::string> Folders(const cordreg::UniquePluginFolderList& list) {
    std::vector<std::string> folders;
    for (const cordreg::PluginFolderNode* node = list.Get(); node != nullptr; node = node->next) {
        folders.push_back(node->folder);
    }
    return folders;
}

TEST(GeckoFolderList, BuildsFromMozillaSubkeys) {
    struct Browser {
        const char* subkey;
        std::string plugins; // "-": an Extensions key without "Plugins"
    };
    struct Row {
        const char* what;
        std::vector<Browser> browsers;
        std::vector<std::string> folders;
    };
    // Three characters of drive and 1019 more make 1022. With one more character, as the second
    // browser of the length row has, the text would be 1024 with its backslash, and the folder is
    // left out.
    const std::string longest = "C:\\" + std::string(1019, 'x'); // with the backslash: 1023
    // Later finds come first, so the expected folders run backwards. In the absolute folders row,
    // C:plugins depends on the drive's current folder and \plugins on the current drive, so both
    // are dropped, while Gamma's d:/plugins comes before Alpha's \\server\share.
    const Row rows[] = {
        {"reverse order of discovery",
         {{"Alpha", "C:\\a"}, {"Beta", "C:\\b"}, {"Gamma", "C:\\c"}},
         {"C:\\c\\", "C:\\b\\", "C:\\a\\"}},
        {"equal but for letter case: the first one enumerated",
         {{"Alpha", "C:\\Mozilla\\Plugins"}, {"Beta", "c:\\MOZILLA\\plugins"}},
         {"C:\\Mozilla\\Plugins\\"}},
        {"a backslash is always appended", {{"Alpha", "C:\\p\\"}}, {"C:\\p\\\\"}},
        {"the Netscape 6 filter is a case-sensitive substring",
         {{"Netscape 6", "C:\\n1"},
          {"Netscape 6.2 (en)", "C:\\n2"},
          {"My Netscape 6", "C:\\n3"},
          {"netscape 6 beta", "C:\\n4"},
          {"Netscape 7", "C:\\n5"}},
         {"C:\\n5\\", "C:\\n4\\"}},
        {"subkeys without a plug-in folder",
         {{"Alpha", "-"}, {"Beta", "C:\\b"}, {"Gamma", "-"}},
         {"C:\\b\\"}},
        {"absolute folders only: a drive letter or a UNC name",
         {{"Alpha", "\\\\server\\share"},
          {"Beta", "plugins"},
          {"Gamma", "d:/plugins"},
          {"Delta", "C:plugins"},
          {"Epsilon", "\\plugins"},
          {"Zeta", "\\\\"},
          {"Eta", "\\\\\\share"}},
         {"d:/plugins\\", "\\\\server\\share\\"}},
        {"folders at the length limit",
         {{"Alpha", longest}, {"Beta", longest + "y"}},
         {longest + "\\"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        for (const Browser& browser : row.browsers) {
            if (browser.plugins == "-") {
                CreateKey(
                    HKEY_LOCAL_MACHINE,
                    (std::string("SOFTWARE\\Mozilla\\") + browser.subkey + "\\Extensions").c_str());
            } else {
                AddGeckoBrowser(browser.subkey, browser.plugins);
            }
        }
        // Every row also gets a browser without an Extensions key, which must add no folder and
        // must not fail the build.
        CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\No Extensions");
        // Declared outside the block that holds the list, so that live() is read after the list
        // has freed its nodes.
        NodeTracker nodes;
        {
            // The core is linked into this program, so the audit takes the program's own module
            // and not a DLL.
            HandleAudit audit(GetModuleHandleA(nullptr));
            cordreg::UniquePluginFolderList list;
            EXPECT_TRUE(cordreg::BuildGeckoPluginFolderList(list.Address()));
            EXPECT_EQ(Folders(list), row.folders);
            EXPECT_TRUE(audit.Balanced());
        }
        // One allocation for each folder listed: a duplicate, filtered or overlong folder must be
        // dropped before a node is made for it.
        EXPECT_EQ(nodes.allocated(), static_cast<int>(row.folders.size()));
        EXPECT_EQ(nodes.live(), 0u);
    }
}

TEST(GeckoFolderList, AddsToAListThatHoldsFolders) {
    RegistrySandbox sandbox;
    AddGeckoBrowser("Alpha", "C:\\a");
    AddGeckoBrowser("Beta", "C:\\b");
    cordreg::UniquePluginFolderList list;
    ASSERT_TRUE(cordreg::BuildGeckoPluginFolderList(list.Address()));
    // A second walk finds every folder listed already.
    ASSERT_TRUE(cordreg::BuildGeckoPluginFolderList(list.Address()));
    // Still two entries and not four, in the order the first walk gave.
    EXPECT_THAT(Folders(list), ElementsAre("C:\\b\\", "C:\\a\\"));
}

// The change journal's test of the files its records may name: directly in a folder that the
// browsers' keys name now, spelled as GetFullPathNameW spells a file there, letter case aside.
TEST(GeckoFolderList, AFileIsInAPluginFolderOnlyDirectlyInOneThatIsFound) {
    RegistrySandbox sandbox;
    AddGeckoBrowser("Alpha", "C:\\Mozilla\\Plugins");
    // The D: row names its file with backslashes only and a capital drive letter, so it passes
    // only if this folder is normalized before the two are compared.
    AddGeckoBrowser("Beta", "d:/gecko/plugins\\");
    // This names the browser's folder, not its plug-in folder: a file in plugins below it counts,
    // and one directly in it does not.
    SetNetscape6("C:\\Netscape 6\\");
    struct Row {
        const wchar_t* file;
        bool in;
    };
    // The PluginsX row catches a comparison that stops at the folder's name without its separator,
    // and the last row names a folder with no file after it.
    const Row rows[] = {
        {L"C:\\Mozilla\\Plugins\\NPQuiv.dll", true},
        {L"c:\\mozilla\\plugins\\npquiv.dll", true},
        {L"D:\\gecko\\plugins\\NPKVA.dll", true},
        {L"C:\\Netscape 6\\plugins\\NPDrel610.dll", true},
        {L"C:\\Mozilla\\Plugins\\sub\\NPQuiv.dll", false},
        {L"C:\\Mozilla\\NPQuiv.dll", false},
        {L"C:\\Mozilla\\PluginsX\\NPQuiv.dll", false},
        {L"C:\\Netscape 6\\NPQuiv.dll", false},
        {L"C:\\windows\\system32\\NPQuiv.dll", false},
        {L"C:\\Mozilla\\Plugins\\", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.file)));
        EXPECT_EQ(cordreg::IsInPluginFolder(row.file), row.in);
    }
}

// Sets up three browsers, each with a folder of its own on disk that holds an old release, so a
// full walk allocates three nodes.
class GeckoNodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            const std::string folder = temp_.path() + name + "\\";
            MakeFolder(folder);
            PutOldRelease(folder);
            // The key's value goes in without the trailing backslash because the list appends one;
            // folders_ keeps it, and so its texts equal the list's.
            AddGeckoBrowser(name, folder.substr(0, folder.size() - 1));
            folders_.push_back(folder);
        }
    }

    RegistrySandbox sandbox_;
    TempDir temp_;
    Runtime runtime_;
    std::vector<std::string> folders_;
};

TEST_F(GeckoNodesTest, MakeAndUnmakeFreeEveryNode) {
    {
        // Each change has its own tracker, so the count of three belongs to that change alone.
        NodeTracker nodes;
        EXPECT_TRUE(cordreg::change::RunChange(cordreg::MakeGeckoDefault));
        EXPECT_EQ(nodes.allocated(), 3);
        EXPECT_EQ(nodes.live(), 0u);
    }
    {
        NodeTracker nodes;
        EXPECT_TRUE(cordreg::change::RunChange(cordreg::UnmakeGeckoDefault));
        EXPECT_EQ(nodes.allocated(), 3);
        EXPECT_EQ(nodes.live(), 0u);
    }
    for (const std::string& folder : folders_) {
        // Unmaking does not bring the old release back: only the unrelated file is left after both
        // changes.
        EXPECT_THAT(ListFiles(folder), ElementsAre(kUnrelatedFile));
    }
}

TEST_F(GeckoNodesTest, NodeThatCannotBeAllocatedEndsTheWalkAndFailsTheCall) {
    {
        // The limit makes the second allocation fail. allocated() counts the failed attempt too,
        // so it reads 2 while the list holds one folder.
        NodeTracker nodes(2);
        cordreg::UniquePluginFolderList list;
        EXPECT_FALSE(cordreg::BuildGeckoPluginFolderList(list.Address()));
        // The folder found before the failure stays in the list, whose owner still has to free it.
        EXPECT_EQ(Folders(list), std::vector<std::string>{folders_[0]});
        EXPECT_EQ(nodes.allocated(), 2);
    }
    const std::vector<std::string> before = ListFiles(folders_[1]);
    // SetUp fills the folders alike, so this one listing serves below for all three.
    ASSERT_EQ(ListFiles(folders_[0]), before);
    {
        // The folder listed before the failure is made, then undone with the failed change;
        // the others are not reached.
        NodeTracker nodes(2);
        HandleAudit audit(GetModuleHandleA(nullptr));
        EXPECT_FALSE(cordreg::change::RunChange(cordreg::MakeGeckoDefault));
        EXPECT_TRUE(audit.Balanced());
        EXPECT_EQ(nodes.live(), 0u);
    }
    EXPECT_EQ(ListFiles(folders_[0]), before);
    EXPECT_EQ(ListFiles(folders_[1]), before);
    EXPECT_EQ(ListFiles(folders_[2]), before);
    // Makes the change without a limit, so that the unmake below has plug-in files it could
    // remove.
    ASSERT_TRUE(cordreg::change::RunChange(cordreg::MakeGeckoDefault));
    {
        // An empty list for want of memory is no success.
        NodeTracker nodes(1);
        EXPECT_FALSE(cordreg::change::RunChange(cordreg::UnmakeGeckoDefault));
        EXPECT_EQ(nodes.live(), 0u);
    }
    // The first folder still has all its plug-in files, so the failed unmake must not leave them
    // removed.
    EXPECT_EQ(PluginFilesIn(folders_[0]), Runtime::PluginFiles());
}

} // namespace
