// The Netscape 6 and Gecko exports of the built library, against sandboxed keys and temporary
// plug-in folders; every call must close each registry key and find handle it obtains.
#include "support/plugin_fixtures.h"
#include "common/owner.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives the five exports by name and judges each call by its integer answer, by the folder
// listing before and after it, and in places by how many searches found something. A test arranges
// registry values and folders first, because an export takes no arguments and learns its folders
// from the registry. Tables of rows share one loop that clears the keys a former row left,
// arranges the new state and makes the same calls. The Gecko pair has no query export, so those
// tests rely on the listings and the answers.
constexpr char kIs[] = "IsJava2Netscape6Default";
constexpr char kMake[] = "MakeJava2Netscape6Default";
constexpr char kUnmake[] = "UnmakeJava2Netscape6Default";
constexpr char kMakeGecko[] = "MakeJava2GeckoDefault";
constexpr char kUnmakeGecko[] = "UnmakeJava2GeckoDefault";

// These lists are compared with == against ListFiles, so they must stand in the order in which it
// returns names. NPDrel610.dll is in both lists: a listing alone cannot show that this file was
// replaced, which is why the Netscape 6 make test also checks that the query turns from 0 to 1.
const std::vector<std::string> kOldRelease = {"NPDrel13.dll", "NPDrel610.dll", "NPKVA13.dll",
                                              "NPQuiv13.dll", kUnrelatedFile};
const std::vector<std::string> kAfterMake = {"NPDrel610.dll", "NPKVA32.dll", "NPQuiv32.dll",
                                             kUnrelatedFile};

// Base of the tests here. Each test gets its own sandbox, temporary folder and loaded library, so
// no registry value or file carries over from one test to the next; rows within one test do share
// them.
class GeckoExportsTest : public ::testing::Test {
protected:
    // Calls an export under a handle audit; finds receives the searches that found something.
    int Call(const char* name, int* finds = nullptr) {
        // The audit starts before the export runs and is read before it goes out of scope, so it
        // covers this one call and none of the test's own registry or file work.
        HandleAudit audit(library_.module());
        const int result = library_.Call(name);
        // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in
        // a function that returns int. The export's name is added because one test makes many
        // calls through here.
        EXPECT_TRUE(audit.Balanced()) << name;
        // Callers start their counter at -1, so a count of 0 can only have come from this
        // assignment.
        if (finds != nullptr) {
            *finds = audit.Opened(HandleKind::Find);
        }
        return result;
    }

    // A new folder below the test's temporary folder, with a trailing backslash.
    std::string Folder(const std::string& name) {
        // The name is put directly behind temp_.path(), which ends in a backslash. It may hold
        // several steps, as in "install\\plugins"; the callers make the parent folder first.
        const std::string folder = temp_.path() + name + "\\";
        MakeFolder(folder);
        return folder;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The sandbox is in place before the library is loaded, and the library object goes
    // before the temporary folder and the sandbox that its exports work on.
    RegistrySandbox sandbox_;
    TempDir temp_;
    LoadedModule library_;
};

// --- Netscape 6 ---

TEST_F(GeckoExportsTest, Netscape6AnswersFromTheVersionCheckedFile) {
    // The variant decides which version-checked file lies beside two plug-in files of an older
    // release. Those two are there in each row, so an answer of 0 cannot come from a folder
    // without plug-in files.
    struct Row {
        const char* what;
        const char* variant; // null: a file without version block; "": no such file
        int current;
    } const rows[] = {
        {"this release", kCurrentRelease, 1},
        {"another release", kOtherRelease, 0},
        {"this release's numbers without blanks", kNoBlanks, 0},
        {"this release's number only in a German block", kGermanOnly, 0},
        {"no version block", nullptr, 0},
        {"no version-checked file", "", 0},
    };
    // Gives each row a fresh folder pair, so files that one row leaves behind cannot affect the
    // next.
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string install = Folder("install" + std::to_string(index++));
        // Folder wants a name relative to temp_.path(), so that prefix is cut off again: with
        // install equal to temp_.path() + "install0\\", the remainder "install0\\" plus "plugins"
        // names the subfolder.
        const std::string plugins = Folder(install.substr(temp_.path().size()) + "plugins");
        PutPlainFile(plugins + "NPQuiv13.dll");
        PutPlainFile(plugins + "NPKVA13.dll");
        PutPlainFile(plugins + kUnrelatedFile);
        // Null has to be ruled out before the next test dereferences the pointer. The empty
        // variant falls through both branches and leaves the folder without a version-checked
        // file.
        if (row.variant == nullptr) {
            PutPlainFile(plugins + kVersionChecked);
        } else if (*row.variant != '\0') {
            PutFixture(plugins, row.variant);
        }
        const std::vector<std::string> before = ListFiles(plugins);
        SetNetscape6(install);

        EXPECT_EQ(Call(kIs), row.current);
        // The unmake acts only where the query answers 1, so both share one expected value. When
        // it acts, it also removes NPQuiv13.dll and NPKVA13.dll: only the version-checked file
        // decides, and the other families go with it whatever their own names say.
        EXPECT_EQ(Call(kUnmake), row.current);
        if (row.current == 1) {
            EXPECT_THAT(ListFiles(plugins), ElementsAre(kUnrelatedFile));
            // With the version-checked file gone, the query has nothing left to recognise and
            // turns to 0.
            EXPECT_EQ(Call(kIs), 0);
        } else {
            EXPECT_EQ(ListFiles(plugins), before);
        }
    }
}

// In each row a plug-in folder with this release's file exists below install, so an export that
// got hold of the folder in spite of the damaged settings would answer 1 or change the listing.
TEST_F(GeckoExportsTest, Netscape6WithoutUsableInstallDirectoryAnswersZeroEverywhere) {
    const std::string main = std::string(kNetscape6Key) + "\\6.2\\Main";
    struct Row {
        const char* what;
        std::function<void(const std::string& install)> arrange;
    } const rows[] = {
        {"no Netscape 6 key", [](const std::string&) {}},
        {"no CurrentVersion",
         [&](const std::string& install) {
             // Writes only the value below "6.2\\Main". The directory is there, but without
             // CurrentVersion nothing leads to it.
             SetString(HKEY_LOCAL_MACHINE, main.c_str(), "Install Directory", install);
         }},
        {"CurrentVersion names no subkey",
         [&](const std::string& install) {
             // Sets up a complete 6.1 entry and then points CurrentVersion at 6.2, which has no
             // subkey. The exports must not fall back to the version that does exist.
             SetNetscape6(install, "6.1");
             SetString(HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion", "6.2");
         }},
        {"no Main key",
         [&](const std::string&) {
             SetString(HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion", "6.2");
             CreateKey(HKEY_LOCAL_MACHINE, (std::string(kNetscape6Key) + "\\6.2").c_str());
         }},
        {"no Install Directory",
         [&](const std::string&) {
             SetString(HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion", "6.2");
             CreateKey(HKEY_LOCAL_MACHINE, main.c_str());
         }},
        {"CurrentVersion fills its 256 bytes without a terminator",
         [&](const std::string& install) {
             SetNetscape6(install);
             // 3 + 253 = 256 bytes: the value fits the buffer exactly and leaves no byte in which
             // a terminator could be added.
             SetRawText(HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion",
                        "6.2" + std::string(253, 'x'));
         }},
        {"Install Directory fills its 1024 bytes without a terminator",
         [&](const std::string& install) {
             SetNetscape6(install);
             // Pads the real folder to exactly 1024 bytes, so the read itself can succeed while no
             // room remains for a terminator.
             SetRawText(HKEY_LOCAL_MACHINE, main, "Install Directory",
                        install + std::string(1024 - install.size(), 'x'));
         }},
        {"Install Directory too long for the buffer",
         [&](const std::string& install) { SetNetscape6(install + std::string(1100, 'x')); }},
        {"Install Directory too long to take \"plugins\\\"",
         [&](const std::string&) {
             // The first three characters are the drive root. 3 + 1013 = 1016 characters, and the
             // 8 of "plugins\\" make 1024, which leaves no place for the terminator in a buffer of
             // 1024.
             SetNetscape6(temp_.path().substr(0, 3) + std::string(1013, 'x'));
         }},
        {"Install Directory that takes \"plugins\\\" but no file name",
         [&](const std::string&) {
             // One character shorter than the row before: 3 + 1012 + 8 = 1023, so the folder and
             // its terminator just fit, but no file name or search pattern can follow.
             SetNetscape6(temp_.path().substr(0, 3) + std::string(1012, 'x'));
         }},
    };
    // A usable runtime is present throughout, so the make's 0 has to come from the install
    // directory and not from a runtime without files to copy.
    Runtime runtime;
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows such as "no Netscape 6 key" depend on a key being absent, so whatever the former
        // row wrote has to go before the next one is arranged.
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape");
        const std::string install = Folder("install" + std::to_string(index++));
        const std::string plugins = Folder(install.substr(temp_.path().size()) + "plugins");
        PutFixture(plugins, kCurrentRelease);
        PutPlainFile(plugins + "NPQuiv13.dll");
        const std::vector<std::string> before = ListFiles(plugins);
        row.arrange(install);

        EXPECT_EQ(Call(kIs), 0);
        EXPECT_EQ(Call(kMake), 0);
        EXPECT_EQ(Call(kUnmake), 0);
        EXPECT_EQ(ListFiles(plugins), before);
    }
}

// The counterpart to the rows that fill their buffers: "6.2" takes 3 of 256 bytes, so a terminator
// can still be added after it. The value is accepted both as REG_SZ and as REG_BINARY.
TEST_F(GeckoExportsTest, UnterminatedTextsWithRoomAreUsed) {
    const std::string install = Folder("install");
    const std::string plugins = Folder("install\\plugins");
    // The rows keep main.c_str(), so this string has to outlive the table and stay unchanged while
    // the loop runs.
    const std::string main = std::string(kNetscape6Key) + "\\6.2\\Main";
    PutFixture(plugins, kCurrentRelease);
    struct Row {
        const char* what;
        const char* key;
        const char* name;
        std::string bytes;
        DWORD type;
    } const rows[] = {
        {"CurrentVersion as text", kNetscape6Key, "CurrentVersion", "6.2", REG_SZ},
        {"CurrentVersion as bytes", kNetscape6Key, "CurrentVersion", "6.2", REG_BINARY},
        {"Install Directory as text", main.c_str(), "Install Directory", install, REG_SZ},
        {"Install Directory as bytes", main.c_str(), "Install Directory", install, REG_BINARY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Restores both values in their ordinary form, so that each row has exactly one
        // unterminated text.
        SetNetscape6(install);
        SetRawText(HKEY_LOCAL_MACHINE, row.key, row.name, row.bytes, row.type);
        EXPECT_EQ(Call(kIs), 1);
    }
}

TEST_F(GeckoExportsTest, MakeNetscape6ReplacesEveryFamilyWhateverItsRelease) {
    Runtime runtime;
    const std::string install = Folder("Netscape 6");
    const std::string plugins = Folder("Netscape 6\\plugins");
    PutOldRelease(plugins);
    SetNetscape6(install);
    // Fixes the starting state with ASSERT: had the folder not held the older release, or had the
    // query already answered 1, the checks after the make would prove nothing.
    ASSERT_EQ(ListFiles(plugins), kOldRelease);
    ASSERT_EQ(Call(kIs), 0);

    EXPECT_EQ(Call(kMake), 1);
    EXPECT_EQ(ListFiles(plugins), kAfterMake);
    // The name alone would not show where the file came from; this content is what the runtime's
    // copy holds.
    EXPECT_EQ(ReadFile(plugins + "NPQuiv32.dll"), "runtime quiv");
    EXPECT_EQ(Call(kIs), 1);

    // Again over the files it put there: they are deleted and copied anew.
    EXPECT_EQ(Call(kMake), 1);
    EXPECT_EQ(ListFiles(plugins), kAfterMake);

    EXPECT_EQ(Call(kUnmake), 1);
    EXPECT_THAT(ListFiles(plugins), ElementsAre(kUnrelatedFile));
    // The first unmake removed the version-checked file, so a second one finds no release of its
    // own and answers 0.
    EXPECT_EQ(Call(kUnmake), 0);
}

// The export appends "plugins\\" to the stored text without adding a separator. "Netscape 6"
// therefore leads to the sibling folder "Netscape 6plugins", and the real subfolder "Netscape
// 6\\plugins" stays as it was. Both are filled with the older release, so the listings show which
// one was taken.
TEST_F(GeckoExportsTest, InstallDirectoryWithoutBackslashTakesPluginsDirectly) {
    Runtime runtime;
    const std::string appended = Folder("Netscape 6plugins");
    const std::string nested = Folder("Netscape 6");
    const std::string nestedPlugins = Folder("Netscape 6\\plugins");
    PutOldRelease(appended);
    PutOldRelease(nestedPlugins);
    SetNetscape6(nested.substr(0, nested.size() - 1));

    EXPECT_EQ(Call(kMake), 1);
    EXPECT_EQ(ListFiles(appended), kAfterMake);
    EXPECT_EQ(ListFiles(nestedPlugins), kOldRelease);
    EXPECT_EQ(Call(kIs), 1);
}

// The runtime's "bin" folder must be known and hold plug-in files before anything is deleted:
// otherwise the older release's files would go with nothing to take their place.
TEST_F(GeckoExportsTest, MakeDeletesOnlyWhenTheRuntimeHasFilesToCopy) {
    // One expectation serves both makes: result is the answer of each, and after is the listing of
    // the Netscape 6 folder and of both Gecko folders. A row that fails must leave the complete
    // older release in all three.
    struct Row {
        const char* what;
        std::function<void(const Runtime&)> arrange;
        int result;
        std::vector<std::string> after;
    } const rows[] = {
        {"runtime as set up", [](const Runtime&) {}, 1, kAfterMake},
        {"no plug-in settings key",
         [](const Runtime&) { DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"); }, 0,
         kOldRelease},
        {"no JavaHome",
         [](const Runtime&) {
             // Deletes and recreates the key, so it exists without its JavaHome value; the row
             // before covers the key being absent altogether.
             DeleteTree(HKEY_LOCAL_MACHINE, kPluginKey);
             CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
         },
         0, kOldRelease},
        {"JavaHome of 256 characters",
         [](const Runtime&) { SetJavaHome("C:\\" + std::string(253, 'j')); }, 0, kOldRelease},
        {"JavaHome of 256 bytes without terminator",
         [](const Runtime&) {
             // 3 + 253 = 256 bytes without a terminator, which leaves no room to add one. The next
             // row's 3 + 252 = 255 characters do fit, and fail only because the folder does not
             // exist.
             SetRawText(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", "C:\\" + std::string(253, 'j'));
         },
         0, kOldRelease},
        {"JavaHome of 255 characters naming no folder",
         [](const Runtime&) { SetJavaHome("C:\\" + std::string(252, 'j')); }, 0, kOldRelease},
        {"JavaHome without terminator",
         [](const Runtime& runtime) {
             SetRawText(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", runtime.home(), REG_BINARY);
         },
         1, kAfterMake},
        {"JavaHome with a trailing backslash",
         [](const Runtime& runtime) { SetJavaHome(runtime.home() + "\\"); }, 1, kAfterMake},
        {"runtime bin without plug-in files",
         [this](const Runtime&) {
             // The bin folder exists and is not empty, yet neither file counts as a plug-in file:
             // jvm.dll has another name and NPQuiv32.txt another extension. The make must look for
             // the families themselves, not just for the folder or for some file in it.
             const std::string empty = Folder("empty jre");
             Folder("empty jre\\bin");
             PutPlainFile(empty + "bin\\jvm.dll");
             PutPlainFile(empty + "bin\\NPQuiv32.txt");
             SetJavaHome(empty);
         },
         0, kOldRelease},
        {"runtime bin holding one family only",
         [this](const Runtime&) {
             // One family is enough for the make to go ahead. The older files of the other two are
             // still deleted although nothing replaces them, which is why the expected listing
             // holds only NPKVA32.dll and the unrelated file.
             const std::string partial = Folder("partial jre");
             Folder("partial jre\\bin");
             PutPlainFile(partial + "bin\\NPKVA32.dll", "runtime kva");
             SetJavaHome(partial);
         },
         1,
         {"NPKVA32.dll", kUnrelatedFile}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Has to come before Runtime is built below, since that object writes the JavaHome setting
        // again; in the other order, "runtime as set up" would find no runtime.
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape");
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla");
        TempDir temp;
        Runtime runtime;
        const std::string install = temp.path() + "ns" + std::to_string(index++) + "\\";
        const std::string alpha = temp.path() + "alpha\\";
        const std::string beta = temp.path() + "beta\\";
        // The install folder stands before its "plugins" subfolder, so the parent exists when the
        // child is made.
        for (const std::string& folder : {install, install + "plugins\\", alpha, beta}) {
            MakeFolder(folder);
        }
        for (const std::string& folder : {install + "plugins\\", alpha, beta}) {
            PutOldRelease(folder);
        }
        SetNetscape6(install);
        // Gecko folders are stored without their final backslash because the exports add one
        // themselves.
        AddGeckoBrowser("Alpha", alpha.substr(0, alpha.size() - 1));
        AddGeckoBrowser("Beta", beta.substr(0, beta.size() - 1));
        // Runs last, so that it can damage the settings that Runtime has just written.
        row.arrange(runtime);

        EXPECT_EQ(Call(kMake), row.result);
        EXPECT_EQ(ListFiles(install + "plugins\\"), row.after);
        EXPECT_EQ(Call(kMakeGecko), row.result);
        EXPECT_EQ(ListFiles(alpha), row.after);
        EXPECT_EQ(ListFiles(beta), row.after);
    }
}

TEST_F(GeckoExportsTest, Netscape6PluginFolderThatDoesNotExist) {
    Runtime runtime;
    // The setting is well formed and only the folder is missing, so the exports get past the
    // registry and fail at the files. The last check shows that the make does not create the
    // folder to have somewhere to copy to.
    SetNetscape6(temp_.path() + "absent\\");
    EXPECT_EQ(Call(kIs), 0);
    EXPECT_EQ(Call(kUnmake), 0);
    // The delete step finds nothing; the copy step fails at the runtime's first file.
    EXPECT_EQ(Call(kMake), 0);
    EXPECT_FALSE(FileExists(temp_.path() + "absent"));
}

TEST_F(GeckoExportsTest, Netscape6FileInUseStopsTheDeleteAndCopiesNothing) {
    Runtime runtime;
    const std::string install = Folder("Netscape 6");
    const std::string plugins = Folder("Netscape 6\\plugins");
    PutOldRelease(plugins);
    SetNetscape6(install);
    {
        // The inner scope frees the file before the listing and before the second make, which has
        // to succeed on the same folder.
        FileInUse busy(plugins + "NPKVA13.dll");
        EXPECT_EQ(Call(kMake), 0);
    }
    // The first family came back when the file in use stopped the change.
    EXPECT_EQ(ListFiles(plugins), kOldRelease);

    EXPECT_EQ(Call(kMake), 1);
    {
        // After the successful make the files carry the new release's names, so the unmake is
        // blocked at NPKVA32.dll. It too has to put back what it had already removed: the full
        // listing is expected afterwards.
        FileInUse busy(plugins + "NPKVA32.dll");
        EXPECT_EQ(Call(kUnmake), 0);
    }
    EXPECT_EQ(ListFiles(plugins), kAfterMake);
}

// --- Gecko browsers ---

TEST_F(GeckoExportsTest, GeckoWithoutUsableFolderSucceedsAndTouchesNothing) {
    // With no folder to work on, the Gecko exports answer 1, where the Netscape 6 exports answer 0
    // without an install directory. The zero count of finds shows that the folder was not looked
    // into, and the listing that it was not changed.
    struct Row {
        const char* what;
        std::function<void(const std::string& folder)> arrange;
    } const rows[] = {
        {"no Mozilla key", [](const std::string&) {}},
        {"empty Mozilla key",
         [](const std::string&) { CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla"); }},
        {"only Netscape 6 subkeys",
         [](const std::string& folder) {
             // The three names carry "Netscape 6" alone, at the start and at the end: a subkey is
             // left out wherever the text occurs in its name. All three point at a real folder
             // with older files, so a subkey let through would show up.
             AddGeckoBrowser("Netscape 6", folder);
             AddGeckoBrowser("Netscape 6 6.2 (en)", folder);
             AddGeckoBrowser("Mozilla Netscape 6", folder);
         }},
        {"subkey without Extensions",
         [](const std::string&) { CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Firebird"); }},
        {"Extensions without Plugins",
         [](const std::string&) {
             CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Firebird\\Extensions");
         }},
        {"Plugins of 1023 characters, no room for the backslash",
         [](const std::string& folder) {
             // 1023 characters and a terminator just fill 1024 bytes, so the value can be read,
             // but the backslash that has to be appended no longer fits.
             AddGeckoBrowser("Firebird", folder + std::string(1023 - folder.size(), 'x'));
         }},
        {"Plugins longer than its buffer",
         [](const std::string& folder) {
             AddGeckoBrowser("Firebird", folder + std::string(1100, 'x'));
         }},
        {"Plugins filling 1024 bytes without a terminator",
         [](const std::string& folder) {
             SetRawText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Firebird\\Extensions", "Plugins",
                        folder + std::string(1024 - folder.size(), 'x'));
         }},
    };
    Runtime runtime;
    const std::string folder = Folder("plugins");
    PutOldRelease(folder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla");
        // Passes the folder without its final backslash, the form in which browsers are stored;
        // the padding rows lengthen that text, so their values begin with the real folder.
        row.arrange(folder.substr(0, folder.size() - 1));
        int finds = -1;
        EXPECT_EQ(Call(kMakeGecko, &finds), 1);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(Call(kUnmakeGecko, &finds), 1);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(ListFiles(folder), kOldRelease);
    }
}

TEST_F(GeckoExportsTest, GeckoMakeAndUnmakeEveryFolderFound) {
    Runtime runtime;
    const std::string alpha = Folder("alpha");
    // Beta starts out empty, which shows that the make also fills a folder with no older release
    // in it.
    const std::string beta = Folder("beta");
    const std::string gamma = Folder("gamma");
    const std::string lower = Folder("lower");
    const std::string filtered = Folder("filtered");
    PutOldRelease(alpha);
    PutOldRelease(gamma);
    // Puts this release's version-checked file among older files of the other families. The make
    // must not take the folder as finished because of that one file, and the later listing shows
    // that the older ones were replaced.
    PutFixture(gamma, kCurrentRelease);
    PutOldRelease(lower);
    PutOldRelease(filtered);
    AddGeckoBrowser("Alpha", alpha.substr(0, alpha.size() - 1));
    AddGeckoBrowser("Beta", beta.substr(0, beta.size() - 1));
    AddGeckoBrowser("Gamma", gamma.substr(0, gamma.size() - 1));
    // The Netscape 6 test is case-sensitive.
    AddGeckoBrowser("netscape 6 beta", lower.substr(0, lower.size() - 1));
    // Also matched by the "Netscape 6" test, because the name contains that text. Its folder must
    // keep the older release through both calls.
    AddGeckoBrowser("Netscape 6.2", filtered.substr(0, filtered.size() - 1));

    EXPECT_EQ(Call(kMakeGecko), 1);
    EXPECT_EQ(ListFiles(alpha), kAfterMake);
    // Beta never held the unrelated file, so its listing cannot be compared with kAfterMake; only
    // the plug-in files are compared.
    EXPECT_EQ(PluginFilesIn(beta), Runtime::PluginFiles());
    EXPECT_EQ(ListFiles(gamma), kAfterMake);
    EXPECT_EQ(ListFiles(lower), kAfterMake);
    EXPECT_EQ(ListFiles(filtered), kOldRelease);

    // A folder holding another release is left alone by the unmake and does not count.
    PutFixture(beta, kOtherRelease);
    EXPECT_EQ(Call(kUnmakeGecko), 1);
    EXPECT_THAT(ListFiles(alpha), ElementsAre(kUnrelatedFile));
    EXPECT_EQ(PluginFilesIn(beta), Runtime::PluginFiles());
    EXPECT_THAT(ListFiles(gamma), ElementsAre(kUnrelatedFile));
    EXPECT_THAT(ListFiles(lower), ElementsAre(kUnrelatedFile));
    EXPECT_EQ(ListFiles(filtered), kOldRelease);
}

TEST_F(GeckoExportsTest, GeckoFoldersEqualButForCaseAreTreatedOnce) {
    Runtime runtime;
    const std::string folder = Folder("Plugins");
    PutOldRelease(folder);
    std::string upper = folder.substr(0, folder.size() - 1);
    // Changes ASCII letters only and leaves digits, the colon and backslashes alone, so the text
    // still names the same folder.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // If the path held no lower-case letter, both browsers would store the same text and the
    // comparison without regard to case would go untested.
    ASSERT_NE(upper, folder.substr(0, folder.size() - 1));
    AddGeckoBrowser("Alpha", folder.substr(0, folder.size() - 1));
    AddGeckoBrowser("Beta", upper);

    // One folder: a search that finds the runtime's first plug-in file, three searches of the
    // delete step, three of the copy step.
    int finds = -1;
    EXPECT_EQ(Call(kMakeGecko, &finds), 1);
    // The listing below would look the same if the folder were worked on twice, since a repeated
    // make yields the same files. Only the count reveals a second pass: 1 + 3 + 3 = 7 for one
    // folder.
    EXPECT_EQ(finds, 7);
    EXPECT_EQ(ListFiles(folder), kAfterMake);
}

TEST_F(GeckoExportsTest, GeckoPluginsEndingWithBackslash) {
    Runtime runtime;
    const std::string folder = Folder("plugins");
    PutOldRelease(folder);
    // The exports append their own backslash, so the paths they build hold two in a row. Windows
    // takes these as one separator, and the make and the unmake must both still reach the files.
    AddGeckoBrowser("Alpha", folder); // the backslash is doubled
    EXPECT_EQ(Call(kMakeGecko), 1);
    EXPECT_EQ(ListFiles(folder), kAfterMake);
    EXPECT_EQ(Call(kUnmakeGecko), 1);
    EXPECT_THAT(ListFiles(folder), ElementsAre(kUnrelatedFile));
}

// A Mozilla subkey whose name takes more bytes in the ANSI code page than a short name buffer
// holds (150 Japanese characters are 300 bytes under code page 932) hides no browser listed
// after it. Under a single-byte code page its name has no ANSI form and the subkey is passed over.
TEST_F(GeckoExportsTest, GeckoSubkeyWithLongNameHidesNoLaterBrowser) {
    Runtime runtime;
    const std::string alpha = Folder("alpha");
    const std::string bravo = Folder("bravo");
    const std::string zulu = Folder("zulu");
    for (const std::string& folder : {alpha, bravo, zulu}) {
        PutOldRelease(folder);
    }
    AddGeckoBrowser("A", alpha.substr(0, alpha.size() - 1));
    AddGeckoBrowser("Z", zulu.substr(0, zulu.size() - 1));
    // "B" and 150 hiragana: enumerated between "A" and "Z".
    const std::wstring longName = L"B" + std::wstring(150, L'\x3042');
    const std::wstring path = L"SOFTWARE\\Mozilla\\" + longName + L"\\Extensions";
    HKEY key = nullptr;
    // The key is made with the wide function because the name may have no form in the current ANSI
    // code page. ASSERT is used since the calls below need a valid handle.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string folder = bravo.substr(0, bravo.size() - 1);
    // EXPECT and not ASSERT, so that a failure here still reaches RegCloseKey. The size includes
    // the terminator, as REG_SZ data should.
    EXPECT_EQ(RegSetValueExA(key, "Plugins", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>(folder.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Decides what is expected of the folder in the middle; alpha and zulu must be served in
    // either case, as they stand before and after the long name in the enumeration.
    const bool doubleByte = GetACP() == 932;

    EXPECT_EQ(Call(kMakeGecko), 1);
    EXPECT_EQ(ListFiles(alpha), kAfterMake);
    EXPECT_EQ(ListFiles(bravo), doubleByte ? kAfterMake : kOldRelease);
    EXPECT_EQ(ListFiles(zulu), kAfterMake);

    EXPECT_EQ(Call(kUnmakeGecko), 1);
    EXPECT_THAT(ListFiles(alpha), ElementsAre(kUnrelatedFile));
    EXPECT_THAT(ListFiles(zulu), ElementsAre(kUnrelatedFile));
}

// A browser whose plug-in folder is the runtime's own "bin" folder already has the current
// files there: the delete step would take them from the runtime, and the copy step would then
// find nothing to copy.
TEST_F(GeckoExportsTest, GeckoFolderThatIsTheRuntimesBinIsLeftAsItIs) {
    // Both texts are functions of the runtime because its folder is made anew in each row and is
    // not known when the table is built. The rows vary the spelling on either side, so comparing
    // the two texts as stored would not be enough.
    struct Row {
        const char* what;
        std::function<std::string(const Runtime&)> plugins;
        std::function<std::string(const Runtime&)> javaHome;
    } const rows[] = {
        {"the same text", [](const Runtime& r) { return r.home() + "\\bin"; },
         [](const Runtime& r) { return r.home(); }},
        {"with a trailing backslash", [](const Runtime& r) { return r.bin(); },
         [](const Runtime& r) { return r.home(); }},
        {"JavaHome with a trailing backslash", [](const Runtime& r) { return r.home() + "\\bin"; },
         [](const Runtime& r) { return r.home() + "\\"; }},
        {"in other letter case",
         [](const Runtime& r) {
             // The whole path is put in upper case, not just "BIN", so that each step of it has to
             // be compared without regard to case.
             std::string upper = r.home() + "\\BIN";
             for (char& c : upper) {
                 c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
             }
             return upper;
         },
         [](const Runtime& r) { return r.home(); }},
        {"through a dot-dot step", [](const Runtime& r) { return r.home() + "\\bin\\..\\bin"; },
         [](const Runtime& r) { return r.home(); }},
        {"with forward slashes", [](const Runtime& r) { return r.home() + "/bin/"; },
         [](const Runtime& r) { return r.home(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla");
        TempDir temp;
        Runtime runtime;
        // A second, ordinary browser shows that the runtime's folder is passed over by itself,
        // while the make and the unmake still do their work elsewhere and answer 1.
        const std::string other = temp.path() + "other\\";
        MakeFolder(other);
        PutOldRelease(other);
        SetJavaHome(row.javaHome(runtime));
        AddGeckoBrowser("Alpha", other.substr(0, other.size() - 1));
        AddGeckoBrowser("Java", row.plugins(runtime));
        const std::vector<std::string> bin = ListFiles(runtime.bin());

        EXPECT_EQ(Call(kMakeGecko), 1);
        EXPECT_EQ(ListFiles(runtime.bin()), bin);
        // The listing would not notice a file that was emptied or overwritten under its own name,
        // so the content is read as well.
        EXPECT_EQ(ReadFile(runtime.bin() + "NPQuiv32.dll"), "runtime quiv");
        EXPECT_EQ(ListFiles(other), kAfterMake);

        EXPECT_EQ(Call(kUnmakeGecko), 1);
        // The runtime's folder holds this release and would pass the version check. The unmake
        // must recognise the folder too, or it would delete the runtime's own files.
        EXPECT_EQ(ListFiles(runtime.bin()), bin);
        EXPECT_THAT(ListFiles(other), ElementsAre(kUnrelatedFile));
    }
}

TEST_F(GeckoExportsTest, GeckoFolderThatFailsDoesNotStopTheOthers) {
    Runtime runtime;
    const std::string good = Folder("good");
    const std::string busy = Folder("busy");
    PutOldRelease(good);
    PutOldRelease(busy);
    AddGeckoBrowser("Alpha", good.substr(0, good.size() - 1));
    AddGeckoBrowser("Beta", busy.substr(0, busy.size() - 1));
    // Names a folder that does not exist: nothing can be copied into it, which is a second reason
    // for the first make to fail.
    AddGeckoBrowser("Delta", temp_.path() + "absent");
    {
        FileInUse inUse(busy + "NPKVA13.dll");
        EXPECT_EQ(Call(kMakeGecko), 0);
    }
    // The other folders went on, then the whole change was undone: every folder as it was.
    EXPECT_EQ(ListFiles(good), kOldRelease);
    EXPECT_EQ(ListFiles(busy), kOldRelease);
    EXPECT_FALSE(FileExists(temp_.path() + "absent"));

    // The missing folder would make the next call fail even with the busy file free, so its
    // browser is taken out first.
    DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Delta");
    EXPECT_EQ(Call(kMakeGecko), 1);
    {
        FileInUse inUse(busy + "NPKVA32.dll");
        EXPECT_EQ(Call(kUnmakeGecko), 0);
    }
    // The good folder had no file in use, yet it holds its files again: a failed unmake is undone
    // in all folders, not only in the one that failed.
    EXPECT_EQ(ListFiles(good), kAfterMake);
    EXPECT_EQ(ListFiles(busy), kAfterMake);
}

TEST_F(GeckoExportsTest, GeckoFolderTooLongForItsFileNamesFailsOnlyTheMake) {
    Runtime runtime;
    const std::string good = Folder("good");
    PutOldRelease(good);
    AddGeckoBrowser("Alpha", good.substr(0, good.size() - 1));
    // With its backslash the folder fills 1023 characters: no pattern fits after it.
    AddGeckoBrowser("Beta", good.substr(0, 3) + std::string(1019, 'x'));

    // 3 + 1019 = 1022 characters, and the added backslash makes 1023. The text is thus accepted as
    // a folder, unlike one of 1023 characters, and the failure comes only when a file pattern has
    // to follow. The good folder is put back as it was.
    EXPECT_EQ(Call(kMakeGecko), 0);
    EXPECT_EQ(ListFiles(good), kOldRelease);
    // No release can be found in either, so the unmake leaves them alone.
    EXPECT_EQ(Call(kUnmakeGecko), 1);
    EXPECT_EQ(ListFiles(good), kOldRelease);
}

// A folder of 250 to 259 characters can hold files, but a search for the plug-in's families
// (the folder and "NPQuiv*.dll") can run past MAX_PATH, and FindFirstFileA then fails with
// ERROR_FILENAME_EXCED_RANGE: that is no folder without the plug-in's files, so the make fails
// and leaves the older release as it was instead of answering 1 with the new files beside it.
TEST_F(GeckoExportsTest, GeckoFolderWhoseSearchesRunPastMaxPathFailsTheMake) {
    Runtime runtime;
    // MAX_PATH counts the terminator, so 259 characters are usable. "NPQuiv*.dll" has 11, which
    // gives 250 + 11 = 261 and 253 + 11 = 264: both are too long.
    for (const size_t length : {250u, 253u}) {
        SCOPED_TRACE(length);
        const std::string base = temp_.path() + "long" + std::to_string(length) + "\\";
        MakeFolder(base);
        // Fills up with one long folder name so that the text, including its final backslash, has
        // exactly the wanted length. The base has to be shorter than that by at least two
        // characters, as the subtraction is unsigned.
        const std::string folder = base + std::string(length - base.size() - 1, 'p') + "\\";
        ASSERT_EQ(folder.size(), length);
        // At 250 characters and more the ordinary form is past what CreateDirectory takes, so the
        // test makes and inspects the folder through the wide long form.
        const std::wstring wide = testsupport::LongForm(folder);
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << GetLastError();
        const std::wstring old = wide + L"NPKVA13.dll";
        {
            // Opened with share mode 0, so the handle has to be closed by the end of this block:
            // left open, it would keep the file in use and the make would fail for another reason
            // than the one tested.
            const cordreg::UniqueFile file(
                CreateFileW(old.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            ASSERT_TRUE(file) << GetLastError();
        }
        AddGeckoBrowser("Long", folder.substr(0, folder.size() - 1));

        EXPECT_EQ(Call(kMakeGecko), 0);
        EXPECT_NE(GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((wide + L"NPKVA32.dll").c_str()), INVALID_FILE_ATTRIBUTES);
        // Without this the folder of 250 characters would still be listed in the second round, and
        // its failure would hide the outcome for 253.
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Long");
    }
}

// --- Folder texts that are not trusted ---

// A relative text names a folder below the caller's current folder (or the current folder of a
// drive), and a text that ends in a lone lead byte of code page 932 takes the next byte appended
// to it (the backslash, the "p" of "plugins\") as that character's trail byte. The current folder
// here is a work folder holding what the relative texts would reach: an older release's files, a
// "plugins" folder with this release and a runtime "jre" with plug-in files. A text with a lone
// lead byte is stored as bytes: a REG_SZ value cannot keep one. (Under LC_ALL=ja_JP.UTF-8 without
// that Linux locale, Wine cannot make files with non-ASCII names, so the folders that such a
// character would run into cannot be arranged; the searches and answers still tell.)
class UntrustedFolderTest : public GeckoExportsTest {
protected:
    // The current folder is changed last, after all that the relative texts could reach is in
    // place. The "plugins" folder holds this release, so an unmake led there would find something
    // to delete.
    void SetUp() override {
        work_ = Folder("work");
        PutOldRelease(work_);
        PutFixture(Folder("work\\plugins"), kCurrentRelease);
        Folder("work\\jre");
        PutRuntimeFiles(Folder("work\\jre\\bin"));
        current_ = std::make_unique<CurrentFolder>(work_);
    }
    // Windows does not remove a folder that is a process's current folder, so it is given up here,
    // before temp_ is destroyed and cleans up.
    void TearDown() override { current_.reset(); }

    // Puts one file of each family in the folder, so a JavaHome that was wrongly accepted would
    // offer a complete set to copy.
    static void PutRuntimeFiles(const std::string& bin) {
        PutPlainFile(bin + "NPQuiv32.dll", "runtime quiv");
        PutPlainFile(bin + "NPKVA32.dll", "runtime kva");
        PutFixture(bin, kCurrentRelease);
    }

    struct Text {
        std::string bytes;
        DWORD type;
    };
    // The relative texts, and under code page 932 the absolute one ending in a lone lead byte.
    std::vector<Text> Untrusted(std::initializer_list<const char*> relative,
                                const std::string& leadBytePrefix) const {
        std::vector<Text> texts;
        for (const char* text : relative) {
            texts.push_back({text, REG_SZ});
        }
        // 0x81 is a lead byte under code page 932. Elsewhere it may be a character of its own, and
        // the text would then be an ordinary absolute path, which is no case for these tests.
        if (GetACP() == 932) {
            texts.push_back({work_ + leadBytePrefix + kLoneLead, REG_BINARY});
        }
        return texts;
    }

    static constexpr char kLoneLead = '\x81';
    std::string work_;
    std::unique_ptr<CurrentFolder> current_;
};

TEST_F(UntrustedFolderTest, GeckoPluginsThatIsNoAbsoluteFolderIsPassedOver) {
    // Lists the whole tree and not one folder, because a misread text could lead to the work
    // folder itself or to any folder below it.
    const std::vector<std::string> before = ListTree(temp_.path());
    for (const Text& text : Untrusted({"", ".", ".\\", "plugins", "C:", "C:plugins", "\\"}, "x")) {
        SCOPED_TRACE("Plugins: " + text.bytes);
        DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla");
        SetRawText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Firebird\\Extensions", "Plugins",
                   text.bytes, text.type);
        // Starting at -1 shows that the count was really written. Files lie ready where several of
        // these texts lead, so following one of them could raise it above 0.
        int finds = -1;
        EXPECT_EQ(Call(kMakeGecko, &finds), 1);
        EXPECT_EQ(finds, 0) << "no folder is searched";
        EXPECT_EQ(Call(kUnmakeGecko, &finds), 1);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(ListTree(temp_.path()), before);
    }
}

TEST_F(UntrustedFolderTest, Netscape6InstallDirectoryThatIsNoAbsoluteFolderIsNone) {
    Runtime runtime;
    const std::vector<std::string> before = ListTree(temp_.path());
    // The export appends "plugins\\" to these: ".\\" would give ".\\plugins\\", which exists in
    // the work folder with this release, so an accepted text would make the query answer 1. With
    // the lone lead byte, the "p" becomes part of that character and the path would end in
    // "lugins\\".
    for (const Text& text : Untrusted({"", ".\\", "C:", "C:.\\", "\\"}, "ns")) {
        SCOPED_TRACE("Install Directory: " + text.bytes);
        // Creates CurrentVersion and the Main key around a placeholder text, so that the value
        // written next is the only thing wrong with the settings.
        SetNetscape6("unused");
        SetRawText(HKEY_LOCAL_MACHINE, std::string(kNetscape6Key) + "\\6.2\\Main",
                   "Install Directory", text.bytes, text.type);
        int finds = -1;
        EXPECT_EQ(Call(kIs, &finds), 0);
        EXPECT_EQ(finds, 0) << "no folder is searched";
        EXPECT_EQ(Call(kMake, &finds), 0);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(Call(kUnmake, &finds), 0);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(ListTree(temp_.path()), before);
    }
}

// No Runtime object is made: the only plug-in files on offer are those in the work folder's
// "jre\\bin". Both kinds of browser have a usable folder with an older release, so the zeros can
// come only from JavaHome.
TEST_F(UntrustedFolderTest, JavaHomeThatIsNoAbsoluteFolderIsNone) {
    const std::string install = Folder("ns");
    const std::string plugins = Folder("ns\\plugins");
    const std::string gecko = Folder("gecko");
    PutOldRelease(plugins);
    PutOldRelease(gecko);
    SetNetscape6(install);
    AddGeckoBrowser("Firebird", gecko.substr(0, gecko.size() - 1));
    const std::vector<std::string> before = ListTree(temp_.path());
    for (const Text& text : Untrusted({"jre", ".\\jre", "C:jre"}, "jre")) {
        SCOPED_TRACE("JavaHome: " + text.bytes);
        SetRawText(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", text.bytes, text.type);
        int finds = -1;
        EXPECT_EQ(Call(kMake, &finds), 0);
        // The browsers' folders do hold older files, so a count of 0 shows that JavaHome is
        // refused before those folders are searched.
        EXPECT_EQ(finds, 0) << "no folder is searched";
        // Answers 0, unlike the case without any usable browser folder, which answers 1: here
        // there is a folder to serve but no runtime to serve it from.
        EXPECT_EQ(Call(kMakeGecko, &finds), 0);
        EXPECT_EQ(finds, 0);
        EXPECT_EQ(ListTree(temp_.path()), before);
    }
}

} // namespace
