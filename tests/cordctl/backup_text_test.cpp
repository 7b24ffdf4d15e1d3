// The regedit file of a backup: what `reg import` reads back to undo the edits.
#include "common/text.h"
#include "plan/backup.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cordctl;

namespace {

// The string's bytes as the registry holds them, two to a character with the low byte first: L"ab"
// gives 61 00 62 00. No terminating zero is added, which lets a row build text that lacks one.
std::string Wide(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

RegistryValue Value(const wchar_t* name, DWORD type, const std::string& data) {
    return {name, type, data};
}

// Adds the terminating zero that registry text normally carries, so L"a\n" becomes 61 00 0a 00 00
// 00. An empty name stands for the key's default value, written as @ in the file.
RegistryValue Text(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    return Value(name, type, Wide(text + L'\0'));
}

RegistryKey Key(const wchar_t* path, std::vector<RegistryValue> values = {}) {
    RegistryKey key;
    key.path = path;
    key.values = std::move(values);
    return key;
}

Edit Created(const wchar_t* path) {
    Edit edit;
    edit.kind = EditKind::CreateKey;
    edit.path = path;
    return edit;
}

Edit Deleted(const wchar_t* path) {
    Edit edit;
    edit.kind = EditKind::DeleteKey;
    edit.path = path;
    return edit;
}

// A null was means the value did not exist before the edit, so undoing it deletes the value.
// Otherwise the old type and data are copied into the edit, and the backup writes those back.
Edit Set(const wchar_t* path, const RegistryValue& value, const RegistryValue* was = nullptr) {
    Edit edit;
    edit.kind = EditKind::SetValue;
    edit.path = path;
    edit.value = value;
    edit.had = was != nullptr;
    if (was != nullptr) {
        edit.was = *was;
    }
    return edit;
}

// The text of the backup of edits, given the registry before them, without its BOM.
std::wstring BackupText(const RegistrySnapshot& before, const std::vector<Edit>& edits) {
    testsupport::TempDir folder;
    const std::string file = folder.path() + "backup.reg";
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(WriteBackup(cordreg::Widen(file.c_str()), before, edits, error)) << error;
    const std::string bytes = testsupport::ReadFile(file);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with a BOM, as reg export writes";
    // The two BOM bytes are left out and the rest is halved into characters: a file of 10 bytes
    // gives 4. The copy below starts at offset 2 for the same reason.
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * 2, 2);
    return text;
}

// Includes the blank line after the version, so a backup of no edits is exactly this text.
const wchar_t kHeader[] = L"Windows Registry Editor Version 5.00\r\n\r\n";

TEST(BackupText, UndoesEveryKindOfRegistryEdit) {
    // The length is given because the data contains zeros, at which a plain literal would end. The
    // low byte comes first, so 2a 00 00 00 is written as dword:0000002a.
    const RegistryValue one = Value(L"n", REG_DWORD, std::string("\x2a\0\0\0", 4));
    const RegistryValue two = Value(L"n", REG_DWORD, std::string("\x02\0\0\0", 4));
    struct Row {
        const char* what;
        RegistrySnapshot before;
        std::vector<Edit> edits;
        std::wstring text; // after the header
    };
    // The last row traces a mixed case. Its three edits share a key and so give one block in edit
    // order: the default value was new and becomes @=-, n gets back the 2a it had and not the 02
    // it was set to, and added is removed. In the row before it, Kept is in the snapshot but not
    // under the deleted key, so it must not appear.
    const Row rows[] = {
        {"nothing", {}, {}, L""},
        // Only the outermost created key is named: deleting it takes the ones below.
        {"created keys go, with what was set in them",
         {Key(L"HKLM\\SOFTWARE")},
         {Created(L"HKLM\\SOFTWARE\\New"), Created(L"HKLM\\SOFTWARE\\New\\Deeper"),
          Set(L"HKLM\\SOFTWARE\\New", one)},
         L"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\r\n"},
        {"a deleted key comes back with all below it",
         {Key(L"HKCU\\Software\\Gone", {one}), Key(L"HKCU\\Software\\Gone\\Inner"),
          Key(L"HKCU\\Software\\Kept")},
         {Deleted(L"HKCU\\Software\\Gone")},
         L"[HKEY_CURRENT_USER\\Software\\Gone]\r\n\"n\"=dword:0000002a\r\n\r\n"
         L"[HKEY_CURRENT_USER\\Software\\Gone\\Inner]\r\n\r\n"},
        {"a value added goes, one changed gets its old data back, one key a block",
         {Key(L"HKCR\\CLSID\\{X}", {one})},
         {Set(L"HKCR\\CLSID\\{X}", Text(L"", L"new")), Set(L"HKCR\\CLSID\\{X}", two, &one),
          Set(L"HKCR\\CLSID\\{X}", Text(L"added", L"x"))},
         L"[HKEY_CLASSES_ROOT\\CLSID\\{X}]\r\n@=-\r\n\"n\"=dword:0000002a\r\n\"added\"=-\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(BackupText(row.before, row.edits), kHeader + row.text);
    }
}

TEST(BackupText, WritesEveryValueTypeAsRegeditDoes) {
    // Long enough to need a second line. The name and hex: take 8 characters and a byte with its
    // comma 3, so 22 bytes reach 74 and the 23rd ends at 77, past the limit. A backslash follows,
    // and the other 17 bytes go on the next line after two spaces.
    const std::string binary(40, '\x5a');
    struct Row {
        const char* what;
        RegistryValue value;
        std::wstring line;
    };
    // Text is quoted only when it ends in a zero and has no line break, and a number is a dword
    // only at four bytes; other data falls back to hex, so nothing is lost. The figure in brackets
    // is the value's type in hexadecimal, which makes REG_QWORD, 11, a b. REG_BINARY is written
    // without one.
    const Row rows[] = {
        {"text with quotes and backslashes", Text(L"say \"hi\"", L"C:\\dir\\ \"q\""),
         L"\"say \\\"hi\\\"\"=\"C:\\\\dir\\\\ \\\"q\\\"\""},
        {"the default value", Text(L"", L"default"), L"@=\"default\""},
        {"text with a line break, as hex(1)", Text(L"t", L"a\n"),
         L"\"t\"=hex(1):61,00,0a,00,00,00"},
        {"text without its terminating zero, as hex(1)", Value(L"t", REG_SZ, Wide(L"ab")),
         L"\"t\"=hex(1):61,00,62,00"},
        {"expandable text", Text(L"e", L"%A%", REG_EXPAND_SZ),
         L"\"e\"=hex(2):25,00,41,00,25,00,00,00"},
        {"strings", Value(L"m", REG_MULTI_SZ, Wide(std::wstring(L"a\0b\0\0", 5))),
         L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
        {"a number", Value(L"d", REG_DWORD, std::string("\x01\x02\x03\x04", 4)),
         L"\"d\"=dword:04030201"},
        {"a number of the wrong size, as hex(4)", Value(L"d", REG_DWORD, "\x01\x02"),
         L"\"d\"=hex(4):01,02"},
        {"a 64-bit number", Value(L"q", REG_QWORD, std::string("\x09\0\0\0\0\0\0\x80", 8)),
         L"\"q\"=hex(b):09,00,00,00,00,00,00,80"},
        {"no data", Value(L"z", REG_BINARY, ""), L"\"z\"=hex:"},
        // Lines are continued after 76 characters, as regedit continues them.
        {"long binary data", Value(L"b", REG_BINARY, binary),
         L"\"b\"=hex:5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,\\\r\n"
         L"  5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Deleting the key makes the backup write out all it held. The edit carries just the path,
        // so the value can come only from the snapshot.
        EXPECT_EQ(BackupText({Key(L"HKLM\\K", {row.value})}, {Deleted(L"HKLM\\K")}),
                  kHeader + (L"[HKEY_LOCAL_MACHINE\\K]\r\n" + row.line + L"\r\n\r\n"));
    }
}

} // namespace
