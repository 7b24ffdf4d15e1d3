// The order of a plan's registry edits, from two snapshots: the order the edits were made in.
#include "plan/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cordctl;

namespace {

// Builds before and after registry snapshots by hand, passes them to DiffRegistry and compares the
// edits, flattened to text by Lines, with the expected lines. The small write times in the
// snapshots decide the expected order, so changing one can reorder a row's text. The first test
// covers kind and order in a table; the second covers the old and new data of an edit, which the
// text form leaves out. Dword copies the number's four raw bytes with an explicit length, so zero
// bytes stay in the string.
RegistryValue Dword(const wchar_t* name, DWORD number) {
    return {name, REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)};
}

// Sets three fields and leaves the rest, readable among them, as RegistryKey starts them; a test
// that needs a key that refuses reading changes readable afterwards.
RegistryKey Key(const wchar_t* path, ULONGLONG lastWrite, std::vector<RegistryValue> values = {}) {
    RegistryKey key;
    key.path = path;
    key.lastWrite = lastWrite;
    key.values = std::move(values);
    return key;
}

// "create HKLM\P", "set HKLM\P v", "set HKLM\P v, was there", "delete value HKLM\P v",
// "delete key HKLM\P\D", one line an edit.
std::string Lines(const std::vector<Edit>& edits) {
    std::string lines;
    for (const Edit& edit : edits) {
        // Narrows one wchar_t to one char at a time, which keeps the text only for ASCII; every
        // path and name in these tests is ASCII.
        const std::string path(edit.path.begin(), edit.path.end());
        const std::string name(edit.value.name.begin(), edit.value.name.end());
        switch (edit.kind) {
        case EditKind::CreateKey:
            lines += "create " + path;
            break;
        case EditKind::DeleteKey:
            lines += "delete key " + path;
            break;
        case EditKind::SetValue:
            lines += "set " + path + " " + name + (edit.had ? ", was there" : "");
            break;
        case EditKind::DeleteValue:
            lines += "delete value " + path + " " + name;
            break;
        // No row expects a file line, so an edit of another kind turning up in a registry diff
        // fails the comparison.
        default:
            lines += "file " + path;
        }
        lines += "\n";
    }
    return lines;
}

TEST(DiffOrder, EditsComeInTheOrderTheyWereMade) {
    // It lists a value although it cannot be read, so its row shows that such a value yields no
    // set edit.
    RegistryKey refusing = Key(L"HKLM\\P\\Refusing", 2, {Dword(L"hidden", 1)});
    refusing.readable = false;
    struct Row {
        const char* what;
        RegistrySnapshot before;
        RegistrySnapshot after;
        const char* edits;
    };
    // In the new key row, N was written at 3 but M below it at 2, so N's creation counts as 2 and
    // comes first, then M's; a is set at 3 and x at 5.
    const Row rows[] = {
        {"nothing changed",
         {Key(L"HKLM\\P", 1, {Dword(L"v", 1)})},
         {Key(L"HKLM\\P", 1, {Dword(L"v", 1)})},
         ""},
        {"names differ only in letter case",
         {Key(L"HKLM\\P\\Key", 1, {Dword(L"Value", 1)})},
         {Key(L"HKLM\\P\\KEY", 1, {Dword(L"VALUE", 1)})},
         ""},
        {"a value set and one changed",
         {Key(L"HKLM\\P", 1, {Dword(L"old", 1)})},
         {Key(L"HKLM\\P", 3, {Dword(L"old", 2), Dword(L"new", 1)})},
         "set HKLM\\P old, was there\nset HKLM\\P new\n"},
        // A key is made as early as the first write anywhere below it.
        {"a new key before what is set in it, after what was set earlier",
         {Key(L"HKLM\\P", 1)},
         {Key(L"HKLM\\P", 5, {Dword(L"x", 1)}), Key(L"HKLM\\P\\N", 3, {Dword(L"a", 1)}),
          Key(L"HKLM\\P\\N\\M", 2)},
         "create HKLM\\P\\N\ncreate HKLM\\P\\N\\M\nset HKLM\\P\\N a\nset HKLM\\P x\n"},
        {"by time, not by walk order",
         {Key(L"HKLM\\A", 1), Key(L"HKLM\\B", 1)},
         {Key(L"HKLM\\A", 9, {Dword(L"late", 1)}), Key(L"HKLM\\B", 4, {Dword(L"early", 1)})},
         "set HKLM\\B early\nset HKLM\\A late\n"},
        // Deleting a key sets its parent's time; what lay below it goes with it.
        {"a deleted key is one edit at its parent's time",
         {Key(L"HKLM\\P", 1), Key(L"HKLM\\P\\D", 1, {Dword(L"v", 1)}), Key(L"HKLM\\P\\D\\E", 1),
          Key(L"HKLM\\Q", 1)},
         {Key(L"HKLM\\P", 6), Key(L"HKLM\\Q", 4, {Dword(L"q", 1)})},
         "set HKLM\\Q q\ndelete key HKLM\\P\\D\n"},
        {"at one time: the key's deleted subkeys, then its values in the order listed",
         {Key(L"HKLM\\P", 1, {Dword(L"gone", 1)}), Key(L"HKLM\\P\\Sub", 1)},
         {Key(L"HKLM\\P", 7, {Dword(L"added", 1)})},
         "delete key HKLM\\P\\Sub\nset HKLM\\P added\ndelete value HKLM\\P gone\n"},
        {"a key that refuses reading shows only its creation",
         {Key(L"HKLM\\P", 1)},
         {Key(L"HKLM\\P", 2), refusing},
         "create HKLM\\P\\Refusing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One text compares the number, kinds and order of the edits at once; an empty text means
        // no edits at all.
        EXPECT_EQ(Lines(DiffRegistry(row.before, row.after)), row.edits);
    }
}

TEST(DiffOrder, AChangedValueKeepsWhatItWas) {
    const std::vector<Edit> edits = DiffRegistry({Key(L"HKLM\\P", 1, {Dword(L"v", 1)})},
                                                 {Key(L"HKLM\\P", 2, {Dword(L"v", 7)})});
    // Stops the test when the count is wrong, since edits[0] must exist for the lines below.
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_TRUE(edits[0].had);
    EXPECT_EQ(edits[0].was.data, Dword(L"v", 1).data);
    EXPECT_EQ(edits[0].value.data, Dword(L"v", 7).data);
}

} // namespace
