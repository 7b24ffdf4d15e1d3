// The interpreter through ScriptInterpreter::Run, in both modes, against the registry sandbox.
#include "regscript/script_engine_internal.h"
#include "script_test_support.h"
#include "support/import_patch.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace cordreg;
using namespace regscripttest;
using testsupport::KeyExists;
using testsupport::RegistrySandbox;

namespace {

// Runs registry scripts in a sandbox and compares the whole tree left behind with an expected one.
// Much of the behaviour sits in tables whose rows give the tree before, the script, the mode, the
// result and the tree after; one loop runs them. Further tests cover what a row cannot express,
// such as several roots, a read-only key, buffer limits and deep nesting. The last group routes
// this program's registry imports through counting functions that share one global tally, which is
// reset before a run and returned after it.
constexpr bool kRegister = true;
constexpr bool kUnregister = false;

// Sorts the lines of a Snapshot-notation text, so that expectations may be written in any order.
std::string Lines(const std::string& text) {
    // Blank lines are dropped and each kept line ends in a newline, so "B\nA" becomes "A\nB\n" and
    // an empty text stays empty, which is also what Snapshot answers for an empty tree.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    // This is plain byte order, and Snapshot has to use the same one for the comparisons to hold.
    // A\Old comes before A|keep=S:1, because a backslash (0x5c) sorts below a bar (0x7c).
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& l : lines) {
        sorted += l + "\n";
    }
    return sorted;
}

// One row of a table. A line without a bar names a key; key|name=T:data is a value, where @ is the
// default value and nothing before the bar means HKCU itself. S is text, D a number as eight hex
// digits, B bytes in hex. The tree before may imply a key by a longer path or a value, but the
// tree after must list every key on a line of its own.
struct ScriptCase {
    const char* what;
    const char* before; // HKCU before the run
    const char* script;
    bool registerMode;
    // A failing result does not mean an unchanged tree, so a row states both.
    HRESULT result;
    const char* after; // HKCU after the run
};

// A mismatch is recorded without ending the loop, so one run reports all the rows that fail.
void RunCases(const ScriptCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ScriptCase& c = cases[i];
        // The mode is part of the trace because some descriptions stand twice, once for each mode,
        // as "empty text" does.
        SCOPED_TRACE(std::string(c.what) + (c.registerMode ? " [register]" : " [unregister]"));
        // A sandbox for each row keeps the rows independent of one another and of their order.
        RegistrySandbox sandbox;
        Arrange(HKEY_CURRENT_USER, c.before);
        EXPECT_EQ(RunText(c.script, c.registerMode), c.result) << c.script;
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines(c.after)) << c.script;
    }
}

// Each row of the items in register mode.
const ScriptCase kRegisterCases[] = {
    {"key created with its default value and block", "",
     "HKCU { A = s 'dflt' { B { val v = s 'x' } } }", kRegister, S_OK,
     "A\nA|@=S:dflt\nA\\B\nA\\B|v=S:x"},
    {"existing key opened, its other content kept", "A|keep=S:1\nA\\Old",
     "HKCU\r\n{\r\n\tA\r\n\t{\r\n\t\tval v = d 5\r\n\t}\r\n}\r\n", kRegister, S_OK,
     "A\nA|keep=S:1\nA\\Old\nA|v=D:00000005"},
    {"ForceRemove with an empty block leaves the key empty", "A\\Old\\Deeper\nA|x=S:1",
     "HKCU { ForceRemove A { } }", kRegister, S_OK, "A"},
    {"ForceRemove then as key", "A\\Old", "HKCU { ForceRemove A = s 'n' { val v = s 'w' } }",
     kRegister, S_OK, "A\nA|@=S:n\nA|v=S:w"},
    {"ForceRemove of an absent key", "", "HKCU { ForceRemove A }", kRegister, S_OK, "A"},
    {"ForceRemove spares the never-delete list", "CLSID\\X\nTypeLib\\Y",
     "HKCU { ForceRemove CLSID { val v = s 'w' } forceremove typelib { } FORCEREMOVE clsid }",
     kRegister, S_OK, "CLSID\nCLSID\\X\nCLSID|v=S:w\nTypeLib\nTypeLib\\Y"},
    {"Delete removes the subtree and writes nothing", "A\\Sub|v=S:1\nA|w=S:2\nB",
     "HKCU { Delete A = s 'ignored' B Delete Missing }", kRegister, S_OK, "B"},
    {"Delete spares the never-delete list", "TYPELIB\\X", "HKCU { delete typelib DELETE Clsid }",
     kRegister, S_OK, "TYPELIB\nTYPELIB\\X"},
    {"Val in a root block writes beneath the root", "", "HKCU { val Top = s 'x' }", kRegister, S_OK,
     "|Top=S:x"},
    {"NoRemove is a key in register mode", "", "HKCU { NoRemove A { val v = s 'x' } }", kRegister,
     S_OK, "A\nA|v=S:x"},
    {"keywords and type letters in any case", "",
     "HKCU { noremove A { VAL v = S 'x' vAl w = D 1 val b = B 0a } FORCEREMOVE B { } }", kRegister,
     S_OK, "A\nA|v=S:x\nA|w=D:00000001\nA|b=B:0a\nB"},
    {"B values", "", "HKCU { A { val b1 = b 0aFF val b2 = b 'zz' val b3 = b '' } }", kRegister,
     S_OK, "A\nA|b1=B:0aff\nA|b2=B:00\nA|b3=B:"},
    {"D values", "", "HKCU { A { val d1 = d 2147483650 val d2 = d '00000001' val d3 = d 0 } }",
     kRegister, S_OK, "A\nA|d1=D:80000002\nA|d2=D:00000001\nA|d3=D:00000000"},
    {"S value with a doubled quote and blanks", "", "HKCU { A = s 'it''s { here }' }", kRegister,
     S_OK, "A\nA|@=S:it's { here }"},
    {"class-id names are keys, with or without a block", "",
     "HKCU { {08B0E5C0-4FCB-11CF-AAA5-00401C608501} = s 'x' "
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608502} { val v = s 'y' } }",
     kRegister, S_OK,
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\n{08B0E5C0-4FCB-11CF-AAA5-00401C608501}|@=S:x\n"
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608502}\n{08B0E5C0-4FCB-11CF-AAA5-00401C608502}|v=S:y"},
    {"a quoted name with a blank is one key", "", "HKCU { 'Java VM' { val 'a b' = s 'c d' } }",
     kRegister, S_OK, "Java VM\nJava VM|a b=S:c d"},
    {"a value name may hold a backslash", "", "HKCU { A { val 'x\\y' = s 'z' } }", kRegister, S_OK,
     "A\nA|x\\y=S:z"},
    {"replacements", "", "HKCU { A { val v = s '%VERSION%' val c = s %clsid_value% } }", kRegister,
     S_OK, "A\nA|v=S:1.4.1\nA|c=S:{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}"},
    {"long-form root name", "", "HKEY_CURRENT_USER { A }", kRegister, S_OK, "A"},
    {"several root blocks", "", "HKCU { A } hkcu { B }", kRegister, S_OK, "A\nB"},
};

// Each row of the items in unregister mode.
const ScriptCase kUnregisterCases[] = {
    {"key: its values deleted, then the key though unnamed values stay", "A|v=S:x\nA|other=S:y",
     "HKCU { A { val v = s 'x' } }", kUnregister, S_OK, ""},
    {"present and empty (default value only): deleted before its block", "A|@=S:d\nB",
     "HKCU { A = s 'd' { B } }", kUnregister, S_OK, "B"},
    {"NoRemove A, then B: neither deleted", "A\nB", "HKCU { NoRemove A { } B { } }", kUnregister,
     S_OK, "A\nB"},
    {"NoRemove acts from where it stands", "A\nB", "HKCU { B { } NoRemove A { } }", kUnregister,
     S_OK, "A"},
    {"absent key: its block changes nothing, the next item runs", "C\nD",
     "HKCU { Missing { C val x = s 'y' } D }", kUnregister, S_OK, "C"},
    {"absent key without a block", "C", "HKCU { Missing C }", kUnregister, S_OK, ""},
    {"a key with subkeys left stays", "A\\Keep\nA\\Gone", "HKCU { A { Gone } }", kUnregister, S_OK,
     "A\nA\\Keep"},
    {"a present key without a block, then its sibling", "A\nB\\Sub|v=S:1", "HKCU { A B }",
     kUnregister, S_OK, "B\nB\\Sub\nB\\Sub|v=S:1"},
    {"ForceRemove and Delete are plain keys", "A\nB|@=S:x",
     "HKCU { ForceRemove A { } Delete B = s 'x' }", kUnregister, S_OK, ""},
    {"Val deletes the value of the block's key", "|Top=S:x\n|Keep=S:y",
     "HKCU { val Top = s 'x' val Missing = s 'x' }", kUnregister, S_OK, "|Keep=S:y"},
    {"Val deletes the value of a nested key", "A|v=S:x\nA|w=S:y\nA\\B|v=S:z",
     "HKCU { NoRemove A { val v = s 'x' NoRemove B { val v = s 'z' } } }", kUnregister, S_OK,
     "A\nA|w=S:y\nA\\B"},
    {"a default value is read and ignored", "A|@=S:d\nA\\S", "HKCU { A = s 'other' { } }",
     kUnregister, S_OK, "A\nA\\S\nA|@=S:d"},
    {"no subkey of the key's own name is removed", "A\\A\\Deep\nA\\B", "HKCU { A { B } }",
     kUnregister, S_OK, "A\nA\\A\nA\\A\\Deep"},
    {"no subkey of its own name, key without a block", "A\\A", "HKCU { A }", kUnregister, S_OK,
     "A\nA\\A"},
    {"numbers are not converted", "A|d=D:00000001", "HKCU { A { val d = d 'abc' val b = b 'f' } }",
     kUnregister, S_OK, ""},
    {"nested keys removed inside out", "A\\B\\C|v=S:1\nA\\B|w=S:2",
     "HKCU { A { B { val w = s 2 C { val v = s 1 } } } }", kUnregister, S_OK, ""},
    {"keys named by the script only", "A\\B\nA\\Other", "HKCU { NoRemove A { B } }", kUnregister,
     S_OK, "A\nA\\Other"},
};

// Unregister mode: what the walk must leave alone, and where each item acts.
const ScriptCase kUnregisterScopeCases[] = {
    {"a class-id name after a key is the next key, not that key's block",
     "A|v=S:1\n{08B0E5C0-4FCB-11CF-AAA5-00401C608501}",
     "HKCU { A {08B0E5C0-4FCB-11CF-AAA5-00401C608501} }", kUnregister, S_OK, ""},
    {"class-id names are keys, with or without a block",
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}|@=S:x\n"
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608502}|v=S:y\n{08B0E5C0-4FCB-11CF-AAA5-00401C608502}\\Keep",
     "HKCU { {08B0E5C0-4FCB-11CF-AAA5-00401C608501} = s 'x' "
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608502} { val v = s 'y' } }",
     kUnregister, S_OK,
     "{08B0E5C0-4FCB-11CF-AAA5-00401C608502}\n{08B0E5C0-4FCB-11CF-AAA5-00401C608502}\\Keep"},
    {"the block of an absent key changes nothing, not even its earlier sibling",
     "A|keep=S:1\nA\\Sub\nA\\Empty", "HKCU { A { } Missing { val keep = s '1' Empty Sub { } } }",
     kUnregister, S_OK, "A\nA|keep=S:1\nA\\Sub\nA\\Empty"},
    {"the block of an absent key after a kept key without a block", "A|keep=S:1\nA\\Sub",
     "HKCU { A Missing { val keep = s '1' } }", kUnregister, S_OK, "A\nA|keep=S:1\nA\\Sub"},
    {"ForceRemove and Delete spare a key with a subkey",
     "A\\Stay\nA|v=S:1\nA|w=S:2\nB\\Stay\nB|@=S:x",
     "HKCU { ForceRemove A { val v = s '1' } Delete B = s 'x' }", kUnregister, S_OK,
     "A\nA\\Stay\nA|w=S:2\nB\nB\\Stay\nB|@=S:x"},
    {"ForceRemove and Delete spare a never-delete key with a subkey", "CLSID\\X\nTypeLib\\Y",
     "HKCU { ForceRemove CLSID { } Delete TypeLib }", kUnregister, S_OK,
     "CLSID\nCLSID\\X\nTypeLib\nTypeLib\\Y"},
    {"a Val after a key without a block deletes from its own block's key",
     "T|v=S:1\nT\\A|v=S:2\nT\\A\\Keep", "HKCU { NoRemove T { A val v = s 'x' } }", kUnregister,
     S_OK, "T\nT\\A\nT\\A|v=S:2\nT\\A\\Keep"},
    {"a Val after a key with a block deletes from its own block's key",
     "T|v=S:1\nT\\A|v=S:2\nT\\A\\Keep", "HKCU { NoRemove T { A { } val v = s 'x' } }", kUnregister,
     S_OK, "T\nT\\A\nT\\A|v=S:2\nT\\A\\Keep"},
    {"a Val after an absent key deletes from its own block's key", "T|v=S:1\nT\\A|v=S:2\nT\\A\\K",
     "HKCU { NoRemove T { A { } Missing val v = s 'x' } }", kUnregister, S_OK,
     "T\nT\\A\nT\\A|v=S:2\nT\\A\\K"},
};

// Failures and what stays of the run.
const ScriptCase kFailureCases[] = {
    {"empty text", "A", "", kRegister, S_OK, "A"},
    {"empty text", "A", "", kUnregister, S_OK, "A"},
    {"whitespace alone", "", " \r\n\t", kRegister, DISP_E_EXCEPTION, ""},
    {"whitespace alone", "", " \r\n\t", kUnregister, DISP_E_EXCEPTION, ""},
    {"unknown root", "", "HKXX { A }", kRegister, DISP_E_EXCEPTION, ""},
    {"unknown root after a good block: no recovery", "", "HKCU { A } HKXX { B }", kRegister,
     DISP_E_EXCEPTION, "A"},
    {"unknown root in unregister mode", "A\nB", "HKCU { A } HKXX { B }", kUnregister,
     DISP_E_EXCEPTION, "B"},
    {"root block without a brace", "", "HKCU A { }", kRegister, DISP_E_EXCEPTION, ""},
    {"root name at the end", "", "HKCU", kRegister, DISP_E_EXCEPTION, ""},
    {"text after the last block", "", "HKCU { A } junk", kRegister, DISP_E_EXCEPTION, "A"},
    {"Val without =", "", "HKCU { val x s 'y' }", kRegister, DISP_E_EXCEPTION, ""},
    {"Val without =", "|x=S:y", "HKCU { val x s 'y' }", kUnregister, DISP_E_EXCEPTION, "|x=S:y"},
    {"unknown type letter; recovery removes the new key", "", "HKCU { A = z 'y' }", kRegister,
     DISP_E_EXCEPTION, ""},
    {"text ends inside a block; the failed recovery keeps A", "", "HKCU { A { B", kRegister,
     DISP_E_EXCEPTION, "A"},
    {"text ends inside the block of an empty key", "A", "HKCU { A {", kUnregister, DISP_E_EXCEPTION,
     ""},
    {"text ends between name and value", "", "HKCU { A = s }", kRegister, DISP_E_EXCEPTION, ""},
    {"odd number of hex digits", "", "HKCU { A { val b = b 0aF } }", kRegister, E_FAIL, ""},
    {"number that cannot be converted", "", "HKCU { A { val d = d 'abc' } }", kRegister,
     DISP_E_EXCEPTION, ""},
    {"negative number", "", "HKCU { A { val d = d -1 } }", kRegister, DISP_E_EXCEPTION, ""},
    {"unknown replacement: nothing runs", "", "HKCU { A } HKCU { B = s '%NOPE%' }", kRegister,
     DISP_E_EXCEPTION, ""},
    {"key name with a backslash", "", "HKCU { A\\B }", kRegister, DISP_E_EXCEPTION, ""},
    {"quoted key name with a backslash", "A\\B", "HKCU { 'A\\B' }", kUnregister, DISP_E_EXCEPTION,
     "A\nA\\B"},
    {"ForceRemove of a path removes nothing", "A\\B", "HKCU { ForceRemove A\\B }", kRegister,
     DISP_E_EXCEPTION, "A\nA\\B"},
    {"empty key name", "A\\B", "HKCU { NoRemove A { '' } }", kRegister, DISP_E_EXCEPTION,
     "A\nA\\B"},
    {"empty key name: its parent is not deleted", "A", "HKCU { NoRemove A { '' } }", kUnregister,
     DISP_E_EXCEPTION, "A"},
    {"ForceRemove of an empty name removes nothing", "A\\B\nA|v=S:1",
     "HKCU { NoRemove A { ForceRemove '' } }", kRegister, DISP_E_EXCEPTION, "A\nA\\B\nA|v=S:1"},
    {"Delete of an empty replacement removes nothing", "A\\B",
     "HKCU { NoRemove A { Delete '%EMPTY%' } }", kRegister, DISP_E_EXCEPTION, "A\nA\\B"},
    {"a block after a Val line is refused", "", "HKCU { A { } val v = s 'x' { B } }", kRegister,
     DISP_E_EXCEPTION, ""},
    {"a block after a Val line is refused", "A|v=S:x\nB", "HKCU { A { val v = s 'x' { B } } }",
     kUnregister, DISP_E_EXCEPTION, "A\nB"},
    {"a block after a Delete item is refused", "X", "HKCU { A { } Delete X { B } }", kRegister,
     DISP_E_EXCEPTION, ""},
};

// Two conversions to know when reading the rows: 2147483650 is 0x80000002, past the signed range,
// so numbers are unsigned 32-bit; and b 'zz' gives the byte 00, so a character that is no hex
// digit counts as zero and is not refused.
TEST(ScriptInterpreterTest, RegisterItems) {
    RunCases(kRegisterCases, std::size(kRegisterCases));
}

// NoRemove stays in force for the later items of its own block but does not reach into nested
// ones. "NoRemove A { } B { }" keeps both keys and "B { } NoRemove A { }" loses B, while in
// "NoRemove A { B }" the nested B is deleted.
TEST(ScriptInterpreterTest, UnregisterItems) {
    RunCases(kUnregisterCases, std::size(kUnregisterCases));
}

// In the rows with a Val after a nested key, that key has a subkey, so it outlives the walk, and a
// value of the same name, so a deletion from the wrong key would show. With T|v=S:1 and T\A|v=S:2,
// the value of T must go and the one of T\A must stay.
TEST(ScriptInterpreterTest, UnregisterItemsActOnlyWhereTheyStand) {
    RunCases(kUnregisterScopeCases, std::size(kUnregisterScopeCases));
}

// A failed register run walks the failing root block again in unregister mode, so rows that had
// already created A often end with an empty tree. Where A stays after "HKCU { A } HKXX { B }", the
// block that failed is the other one. Rows that must show that nothing was removed put the key
// under NoRemove or give it a subkey, since the recovery pass would otherwise delete it.
TEST(ScriptInterpreterTest, Failures) {
    RunCases(kFailureCases, std::size(kFailureCases));
}

TEST(ScriptInterpreterTest, RegisterThenUnregisterLeavesNothing) {
    // A doubled quote stands for one, so Home is written as C:\it's. NoRemove covers Software
    // alone: Orvane and the keys beneath it are still removed by the second run.
    const char* const kScript = "HKCU { NoRemove Software { Orvane { Cordane = s 'x' {"
                                " '1.4.1' { val UseJava2IExplorer = d '00000001'"
                                " val Bin = b 00ff val Home = s 'C:\\it''s' } } } } }";
    RegistrySandbox sandbox;
    // Software\Other is not named by the script, so it has to survive both runs.
    Arrange(HKEY_CURRENT_USER, {"Software\\Other|v=S:1"});
    ASSERT_EQ(RunText(kScript, kRegister), S_OK);
    // Paths are relative to the key given, so the lines start at Cordane and Software\Other does
    // not appear.
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, "Software\\Orvane"),
              Lines("Cordane\nCordane|@=S:x\nCordane\\1.4.1\n"
                    "Cordane\\1.4.1|UseJava2IExplorer=D:00000001\nCordane\\1.4.1|Bin=B:00ff\n"
                    "Cordane\\1.4.1|Home=S:C:\\it's"));
    ASSERT_EQ(RunText(kScript, kUnregister), S_OK);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER),
              Lines("Software\nSoftware\\Other\nSoftware\\Other|v=S:1"));
}

TEST(ScriptInterpreterTest, RecoveryPassUndoesOnlyTheFailedRootBlock) {
    RegistrySandbox sandbox;
    // Pre stands in the root that fails but is not named there, so the recovery pass must leave it
    // alone.
    Arrange(HKEY_CURRENT_USER, {"Pre|keep=S:1"});
    // The third item of the second root block fails.
    const char* const kScript = "HKLM { Kept { val v = s 'x' } }\n"
                                "HKCU { First { val a = s 'x' } Second = s 'y' Bad\\Name Never }\n"
                                "HKCU { Later }";
    // First and Second are created, then Bad\Name is refused for its backslash. The recovery pass
    // removes First and Second on its way to the same name, and Never is not reached in either
    // pass.
    EXPECT_EQ(RunText(kScript, kRegister), DISP_E_EXCEPTION);
    // The snapshot is taken from Kept itself, so nothing stands before the bar.
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, "Kept"), "|v=S:x\n") << "earlier root blocks stay";
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines("Pre\nPre|keep=S:1"))
        << "the failed block is walked again in unregister mode; later blocks never run";
}

TEST(ScriptInterpreterTest, EveryRootName) {
    // Both the short and the long names are here, some in lower or mixed case, because root names
    // match without regard to case.
    const struct {
        const char* name;
        HKEY root;
    } kRoots[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKDD", HKEY_DYN_DATA},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"hkey_classes_root", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},
        {"Hkey_Dyn_Data", HKEY_DYN_DATA},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    }; // no key can be created beneath HKEY_PERFORMANCE_DATA: its names are checked by LookupTest
    RegistrySandbox sandbox;
    DynDataSandbox dynData;
    for (const auto& root : kRoots) {
        SCOPED_TRACE(root.name);
        const std::string script = std::string(root.name) + " { RootProbe { val v = s 'x' } }";
        ASSERT_EQ(RunText(script.c_str(), kRegister), S_OK);
        EXPECT_EQ(Snapshot(root.root, "RootProbe"), "|v=S:x\n");
        // The probe has to go before the next row: several names lead to the same root, as HKCR
        // and hkey_classes_root do, and a leftover key would let a later row pass without having
        // written anything.
        ASSERT_EQ(RunText(script.c_str(), kUnregister), S_OK);
        EXPECT_FALSE(KeyExists(root.root, "RootProbe"));
    }
}

// A "D" value is decimal digits, and the same text gives the same number under every locale.
// The value is the default value of a key that has a subkey, which the recovery pass after a
// failure neither deletes nor changes: what the run wrote stays to be seen.
TEST(ScriptInterpreterTest, NumbersAreDecimalDigitsUnderEveryLocale) {
    // 4294967295 is the largest 32-bit number; leading zeros do not make it too long, but
    // 4294967296 is refused and does not wrap to 0. The texts 1,5 and 1.000 are here because a
    // conversion that follows the locale could take their separators, and &H10 and 0x10 because a
    // prefix must not switch the base.
    const struct {
        const char* text;
        const char* written; // null: refused, nothing written
    } kCases[] = {
        {"0", "00000000"},
        {"00000001", "00000001"},
        {"2147483650", "80000002"},
        {"4294967295", "ffffffff"},
        {"0000000000000000000000004294967295", "ffffffff"},
        {"4294967296", nullptr},
        {"1.6", nullptr},
        {"1,5", nullptr},
        {"1.000", nullptr},
        {"&H10", nullptr},
        {"0x10", nullptr},
        {" 12 ", nullptr},
        {"12 ", nullptr},
        {"+5", nullptr},
        {"-1", nullptr},
        {"1e3", nullptr},
        {"12a", nullptr},
        {"", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        RegistrySandbox sandbox;
        // No accepted text writes 7, so finding 00000007 after the run proves that a refused
        // number left the old value in place.
        Arrange(HKEY_CURRENT_USER, {"A|@=D:00000007", "A\\Sub"});
        // The quotes keep blanks inside the token. Without them " 12 " would reach the conversion
        // as 12 and be accepted.
        const std::string script = std::string("HKCU { A = d '") + c.text + "' }";
        EXPECT_EQ(RunText(script.c_str(), kRegister),
                  c.written != nullptr ? S_OK : DISP_E_EXCEPTION);
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER),
                  Lines(std::string("A\nA\\Sub\nA|@=D:") +
                        (c.written != nullptr ? c.written : "00000007")));
    }
}

TEST(ScriptInterpreterTest, ReadOnlyKeyIsOpenedForReadingAndTheWalkGoesOn) {
    RegistrySandbox sandbox;
    Arrange(HKEY_CURRENT_USER, {"RO|@=S:old"});
    {
        ReadOnlyKey readOnly(HKEY_CURRENT_USER, "RO");
        // A write that the key does not allow is no failure of the run: RO keeps its old default
        // and gains no v, yet the result is S_OK and Next is created.
        EXPECT_EQ(RunText("HKCU { RO = s 'new' { val v = s 'x' } Next }", kRegister), S_OK);
        // NoRemove keeps RO out of reach of the deletion, so that its old default can still be
        // checked below.
        EXPECT_EQ(RunText("HKCU { NoRemove RO { val v = s 'x' } }", kUnregister), S_OK);
    }
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines("RO\nRO|@=S:old\nNext"));
}

TEST(ScriptInterpreterTest, ValNameMustFitItsBuffer) {
    for (const bool mode : {kRegister, kUnregister}) {
        SCOPED_TRACE(mode ? "register" : "unregister");
        RegistrySandbox sandbox;
        // 259 characters and the terminating zero make 260 bytes, the most that is taken; one
        // character more is refused in both modes and not cut short.
        const std::string fits(259, 'v');
        const std::string tooLong(260, 'v');
        // The long name exists beforehand, so register mode has a value to overwrite and
        // unregister mode one to delete.
        Arrange(HKEY_CURRENT_USER, ("A|" + fits + "=S:old\nA|keep=S:1").c_str());
        const std::string good = "HKCU { NoRemove A { val " + fits + " = s 'new' } }";
        const std::string bad = "HKCU { NoRemove A { val " + tooLong + " = s 'new' } }";
        EXPECT_EQ(RunText(good.c_str(), mode), S_OK);
        // In register mode this failure also starts a recovery pass, which stops at the same name.
        // NoRemove protects A meanwhile, so the value written by the good script is still there to
        // compare.
        EXPECT_EQ(RunText(bad.c_str(), mode), DISP_E_EXCEPTION);
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER),
                  Lines(mode ? "A\nA|keep=S:1\nA|" + fits + "=S:new" : "A\nA|keep=S:1"));
    }
}

// True when HKCU\K\K... holds depth levels of K, opened one level at a time (a path of
// hundreds of levels is too long for one RegOpenKeyExA).
bool NestedKeysExist(int depth) {
    // One opened key is held at a time: the child is opened through its parent, then the parent is
    // closed. HKEY_CURRENT_USER is a predefined handle that this function did not open, hence the
    // tests before closing. A depth of 0 answers true.
    HKEY parent = HKEY_CURRENT_USER;
    bool exists = true;
    for (int i = 0; i < depth && exists; ++i) {
        HKEY child = nullptr;
        exists = RegOpenKeyExA(parent, "K", 0, KEY_READ, &child) == ERROR_SUCCESS;
        if (parent != HKEY_CURRENT_USER) {
            RegCloseKey(parent);
        }
        // After a failed open the last real key has just been closed, so going back to the root
        // keeps the close after the loop from closing it twice.
        parent = exists ? child : HKEY_CURRENT_USER;
    }
    if (parent != HKEY_CURRENT_USER) {
        RegCloseKey(parent);
    }
    return exists;
}

TEST(ScriptInterpreterTest, NestingIsBoundedBelowTheRootBlock) {
    RegistrySandbox sandbox;
    EXPECT_EQ(RunText(NestedScript(kMaxBlockNesting).c_str(), kUnregister), S_OK)
        << "absent keys: read through";
    // The tree is still empty here, so the bound counts the blocks read and not the keys opened.
    EXPECT_EQ(RunText(NestedScript(kMaxBlockNesting + 1).c_str(), kUnregister), DISP_E_EXCEPTION);
    EXPECT_EQ(RunText(NestedScript(100000).c_str(), kUnregister), DISP_E_EXCEPTION);
    // Far past the bound, the walk must stop at the same depth as for one block too many, whatever
    // the length of the text.
    EXPECT_EQ(RunText(NestedScript(100000).c_str(), kRegister), DISP_E_EXCEPTION);
    EXPECT_TRUE(NestedKeysExist(kMaxBlockNesting))
        << "keys are created down to the bound; the recovery pass stops there too";
    EXPECT_FALSE(NestedKeysExist(kMaxBlockNesting + 1));
    // The keys left by the failed run are opened again, not created. This script stays within the
    // bound, so the unregister run after it can get to the innermost key and remove the whole
    // chain.
    EXPECT_EQ(RunText(NestedScript(kMaxBlockNesting).c_str(), kRegister), S_OK);
    EXPECT_EQ(RunText(NestedScript(kMaxBlockNesting).c_str(), kUnregister), S_OK);
    EXPECT_TRUE(Snapshot(HKEY_CURRENT_USER).empty()) << "removed inside out";
}

TEST(ScriptInterpreterTest, HasValuesCountsOnlyNamedValues) {
    RegistrySandbox sandbox;
    Arrange(HKEY_CURRENT_USER,
            {"Empty", "Default|@=S:x", "Named|n=S:x", "Both|@=S:x", "Both|n=S:y", "Sub\\Child"});
    // A key that holds just its default value answers false for values. Unregister mode relies on
    // this: such a key, if it has no subkeys either, counts as empty and is deleted before its
    // block is read.
    const struct {
        const char* key;
        bool values;
        bool subkeys;
    } kCases[] = {
        {"Empty", false, false}, {"Default", false, false}, {"Named", true, false},
        {"Both", true, false},   {"Sub", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, c.key, 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(HasValues(key), c.values);
        EXPECT_EQ(HasSubkeys(key), c.subkeys);
        // The combined query has to agree with the two single questions for each kind of key.
        const KeyContents contents = QueryKeyContents(key);
        EXPECT_EQ(contents.values, c.values);
        EXPECT_EQ(contents.subkeys, c.subkeys);
        RegCloseKey(key);
    }
    EXPECT_FALSE(HasValues(nullptr)) << "a failed query counts as none";
    EXPECT_FALSE(HasSubkeys(nullptr));
    EXPECT_FALSE(QueryKeyContents(nullptr).values);
    EXPECT_FALSE(QueryKeyContents(nullptr).subkeys);
}

// The registry calls of the walks, counted at this program's import table (the engine is linked
// in): what each kind of key costs.
struct Requests {
    // The counters go up before the real call is made, so calls that fail are counted as well.
    int opens = 0;
    int creates = 0;
    int queries = 0;
    int valueDeletes = 0;
    int keyDeletes = 0;
};
// The replacements must have the exact signatures of the functions they stand for, which leaves no
// room for a context argument; the tally is therefore global. Count resets it, so two counted runs
// must not overlap.
Requests g_requests;

// The system's own function: this program's import slot is the one patched.
template <typename F> F Real(const char* name) {
    // The function is looked up in advapi32.dll by name, which goes around the patched slot.
    // Calling RegOpenKeyExA directly from CountOpen would come back to CountOpen without end.
    return testsupport::SystemFunction<F>("advapi32.dll", name);
}

// The arguments and the result pass through unchanged, so the walk does its real work in the
// sandbox while it is counted.
LONG WINAPI CountOpen(HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key) {
    ++g_requests.opens;
    return Real<decltype(&RegOpenKeyExA)>("RegOpenKeyExA")(parent, name, options, access, key);
}
LONG WINAPI CountCreate(HKEY parent, LPCSTR name, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key,
                        LPDWORD disposition) {
    // RegCreateKeyExA opens a key that exists and creates one that does not, so this counter
    // covers both and says nothing about which happened.
    ++g_requests.creates;
    return Real<decltype(&RegCreateKeyExA)>("RegCreateKeyExA")(
        parent, name, reserved, keyClass, options, access, security, key, disposition);
}
LONG WINAPI CountQuery(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                       LPDWORD subkeys, LPDWORD maxSubkey, LPDWORD maxClass, LPDWORD values,
                       LPDWORD maxValueName, LPDWORD maxValue, LPDWORD security,
                       PFILETIME lastWrite) {
    ++g_requests.queries;
    return Real<decltype(&RegQueryInfoKeyA)>("RegQueryInfoKeyA")(
        key, keyClass, classSize, reserved, subkeys, maxSubkey, maxClass, values, maxValueName,
        maxValue, security, lastWrite);
}
LONG WINAPI CountDeleteValue(HKEY key, LPCSTR name) {
    ++g_requests.valueDeletes;
    return Real<decltype(&RegDeleteValueA)>("RegDeleteValueA")(key, name);
}
LONG WINAPI CountDeleteKey(HKEY parent, LPCSTR name) {
    ++g_requests.keyDeletes;
    return Real<decltype(&RegDeleteKeyA)>("RegDeleteKeyA")(parent, name);
}
// A key the registry refuses to delete (as one whose DACL denies DELETE, or that gained a
// subkey meanwhile).
LONG WINAPI RefuseDeleteKey(HKEY, LPCSTR) {
    // The attempt is counted but nothing reaches the registry, so the key stays with its contents
    // and the walk has to deal with the refusal.
    ++g_requests.keyDeletes;
    return ERROR_ACCESS_DENIED;
}

// Runs text with RunText's replacements and answers the calls it made (without RunText's handle
// audit, which patches the same imports).
Requests Count(const char* text, bool registerMode, void* deleteKey = nullptr) {
    // Scripts passed here must succeed: the result is expected to be S_OK, and a recovery pass
    // would add its own calls to the tally. A deleteKey, when given, takes the place of
    // CountDeleteKey.
    const HMODULE self = GetModuleHandleA(nullptr);
    using testsupport::ImportPatch;
    // The patches are named locals so that they last until the function returns; as temporaries
    // they would be gone before the run.
    const ImportPatch open(self, "advapi32.dll", "RegOpenKeyExA",
                           reinterpret_cast<void*>(&CountOpen));
    const ImportPatch create(self, "advapi32.dll", "RegCreateKeyExA",
                             reinterpret_cast<void*>(&CountCreate));
    const ImportPatch query(self, "advapi32.dll", "RegQueryInfoKeyA",
                            reinterpret_cast<void*>(&CountQuery));
    const ImportPatch deleteValue(self, "advapi32.dll", "RegDeleteValueA",
                                  reinterpret_cast<void*>(&CountDeleteValue));
    const ImportPatch deleteKeys(self, "advapi32.dll", "RegDeleteKeyA",
                                 deleteKey != nullptr ? deleteKey
                                                      : reinterpret_cast<void*>(&CountDeleteKey));
    ReplacementMap map;
    EXPECT_EQ(map.Add(L"VERSION", L"1.4.1"), S_OK);
    // The reset comes right before the run, so that nothing from an earlier call of Count stays in
    // the tally.
    g_requests = Requests();
    ScriptInterpreter interpreter(&map);
    EXPECT_EQ(interpreter.Run(text, registerMode ? TRUE : FALSE), S_OK) << text;
    return g_requests;
}

// P stays because of NoRemove. A has two named values and no default, B a default and one named
// value, which gives three named values in two keys that unregister mode can delete.
constexpr char kTwoKeys[] = "HKCU { NoRemove P { A { val a = s 'x' val b = d '1' } "
                            "B = s 'default' { val a = b 0a0b } } }";

// A new key and an existing key each cost one call that reaches it, as `reg import` pays.
TEST(ScriptInterpreterRequestsTest, RegisterReachesEachKeyInOneCall) {
    // The sandbox stands outside the loop on purpose: the first round creates the keys and the
    // second finds them there.
    RegistrySandbox sandbox;
    for (const char* state : {"fresh tree", "existing tree"}) {
        SCOPED_TRACE(state);
        const Requests made = Count(kTwoKeys, kRegister);
        // HKCU is a predefined handle and costs no call. The count is the same in both rounds, as
        // an existing key is reached by the same create call and not tried with an open first.
        EXPECT_EQ(made.creates, 3); // P, A, B
        EXPECT_EQ(made.opens, 0);
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER),
                  Lines("P\nP\\A\nP\\A|a=S:x\nP\\A|b=D:00000001\nP\\B\nP\\B|@=S:default\n"
                        "P\\B|a=B:0a0b"));
    }
}

// Unregister asks each key once whether it has subkeys and values; a key without subkeys that is
// deleted right after its block loses its values with it, so they are not deleted one by one.
// Keys that stay (NoRemove) get their values deleted, and a key that had subkeys is asked again.
TEST(ScriptInterpreterRequestsTest, UnregisterQueriesEachKeyOnceAndDeletesNoValueOfADeletedKey) {
    RegistrySandbox sandbox;
    // The value kept belongs to P and is not named by the script, so it must be all that P still
    // holds at the end.
    Arrange(HKEY_CURRENT_USER,
            {"P\\A|a=S:x", "P\\A|b=D:00000001", "P\\B|@=S:default", "P\\B|a=B:0a0b", "P|kept=S:k"});
    Requests made = Count(kTwoKeys, kUnregister);
    EXPECT_EQ(made.queries, 1 + 1 + 2); // A, B; P before and after its block
    // The values a and b of A and a of B disappear with their keys, so none of the three costs a
    // call.
    EXPECT_EQ(made.valueDeletes, 0);
    EXPECT_EQ(made.keyDeletes, 2);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines("P\nP|kept=S:k"));

    // Q joins the P left by the first run in the same sandbox, which is why the last snapshot
    // lists both.
    Arrange(HKEY_CURRENT_USER, {"Q|a=S:x", "Q|b=S:y", "Q|c=S:z"});
    made = Count("HKCU { NoRemove Q { val a = s 'x' val b = s 'y' } }", kUnregister);
    // Q has no subkeys when first asked, so its block cannot have removed any and no second query
    // is needed.
    EXPECT_EQ(made.queries, 1);
    // Q itself stays, so a and b have to be deleted singly; c is not named and remains.
    EXPECT_EQ(made.valueDeletes, 2);
    EXPECT_EQ(made.keyDeletes, 0);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines("P\nP|kept=S:k\nQ\nQ|c=S:z"));
}

// A key that cannot be deleted keeps what it had, less the values its block names: as when the
// values were deleted first.
TEST(ScriptInterpreterRequestsTest, KeyThatCannotBeDeletedLosesTheValuesItsBlockNames) {
    RegistrySandbox sandbox;
    // The script does not name c, so c shows that the fallback deletes the named values and not
    // all of them.
    Arrange(HKEY_CURRENT_USER, {"P\\A|a=S:x", "P\\A|b=S:y", "P\\A|c=S:z"});
    const Requests made = Count("HKCU { NoRemove P { A { val a = s 'x' val b = s 'y' } } }",
                                kUnregister, reinterpret_cast<void*>(&RefuseDeleteKey));
    EXPECT_EQ(made.keyDeletes, 1);
    // With the key still there, a and b no longer go along with it and cost one call each, after
    // the single refused attempt on A.
    EXPECT_EQ(made.valueDeletes, 2);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), Lines("P\nP\\A\nP\\A|c=S:z"));
}

} // namespace
