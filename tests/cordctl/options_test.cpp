// cordctl's one option parser: what each verb's arguments become.
#include "cli/cordctl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cordctl;

namespace {

// Feeds argument lists to ParseInvocation for one verb and checks whether each is accepted and
// what it leaves in the Invocation: arguments, option bits, backup file and help. Run only fills
// the verb's handler; the test itself never calls it. The verb takes two options, so the rows
// cover both an option it does not take and an unknown one, and both must be refused.
int Run(Library&, const Invocation&) {
    return kExitSuccess;
}

// Help is not among the options listed here, yet the help rows must parse.
const Command kBackupVerb = {"enable", "enable BROWSER", "help", kOptionJson | kOptionBackup, Run};

TEST(Options, ParseIntoArgumentsOptionsAndValues) {
    struct Row {
        const char* what;
        std::vector<const char*> argv;
        bool parsed;
        std::vector<std::string> args;
        unsigned options;
        const char* backupFile;
        bool help;
    };
    const Row rows[] = {
        {"no arguments", {}, true, {}, 0, nullptr, false},
        {"positional arguments in order",
         {"ie", "gecko"},
         true,
         {"ie", "gecko"},
         0,
         nullptr,
         false},
        {"an option among them", {"ie", "--json"}, true, {"ie"}, kOptionJson, nullptr, false},
        {"as Windows tools write them", {"/JSON"}, true, {}, kOptionJson, nullptr, false},
        {"with one dash", {"-Json"}, true, {}, kOptionJson, nullptr, false},
        {"a lone dash is an argument", {"-"}, true, {"-"}, 0, nullptr, false},
        {"a value after the option",
         {"--backup", "b.reg", "ie"},
         true,
         {"ie"},
         kOptionBackup,
         "b.reg",
         false},
        {"a value after =", {"--BACKUP=b.reg"}, true, {}, kOptionBackup, "b.reg", false},
        {"help anywhere", {"ie", "/?"}, true, {"ie"}, 0, nullptr, true},
        {"help as -h", {"-h"}, true, {}, 0, nullptr, true},
        {"a value missing at the end", {"--backup"}, false, {}, 0, nullptr, false},
        {"an empty value", {"--backup="}, false, {}, 0, nullptr, false},
        {"an option the verb does not take", {"--verbose"}, false, {}, 0, nullptr, false},
        {"an unknown option", {"--force"}, false, {}, 0, nullptr, false},
        {"= after an option without a value", {"--json=1"}, false, {}, 0, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<char*> argv;
        for (const char* arg : row.argv) {
            // The parser takes char** as main does, but these point at string literals, so it must
            // not write through them.
            argv.push_back(const_cast<char*>(arg));
        }
        Invocation invocation;
        EXPECT_EQ(
            ParseInvocation(kBackupVerb, static_cast<int>(argv.size()), argv.data(), invocation),
            row.parsed);
        // What a refused line leaves in invocation is not checked, so the later fields of such
        // rows are fillers.
        if (!row.parsed) {
            continue;
        }
        EXPECT_EQ(std::vector<std::string>(invocation.args.begin(), invocation.args.end()),
                  row.args);
        EXPECT_EQ(invocation.options, row.options);
        // EXPECT_STREQ holds two null pointers equal and null different from any text, so nullptr
        // in a row means that no backup file was set.
        EXPECT_STREQ(invocation.backupFile, row.backupFile);
        EXPECT_EQ(invocation.help, row.help);
    }
}

} // namespace
