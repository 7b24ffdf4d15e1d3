// cordmsi's readers of what others hand it: the package's properties, the data one action
// hands the next, and the rollback capture's bytes; and where the capture is kept.
#include <gtest/gtest.h>

#include <objbase.h>

#include "capture.h"
#include "capture_store.h"
#include "cli/text.h"
#include "settings/settings.h"
#include "steps.h"
#include "support/import_patch.h"

namespace cordmsi {
namespace {

// A well-formed braced GUID. The malformed sessions further down are this one with a digit missing
// or with a G as its last digit.
constexpr wchar_t kSession[] = L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

TEST(CordmsiProperties, BrowsersAreNamesSeparatedByCommasOrNone) {
    struct Row {
        const wchar_t* text;
        bool valid;
        const wchar_t* list; // BrowserList of what was read
    };
    // Names lose surrounding spaces and their case but keep their order. Empty text and "none"
    // both mean no browser, yet "none" cannot be combined with a name, and a repeated or empty
    // name refuses the whole list.
    const Row rows[] = {
        {L"ie", true, L"ie"},
        {L" IE , Gecko ", true, L"ie,gecko"},
        {L"gecko,netscape6,ie", true, L"gecko,netscape6,ie"},
        {L"none", true, L"none"},
        {L"NONE", true, L"none"},
        {L"", true, L"none"},
        {L"opera", false, nullptr},
        {L"ie,ie", false, nullptr},
        {L"ie,,gecko", false, nullptr},
        {L",", false, nullptr},
        {L"none,ie", false, nullptr},
        {L"ie;gecko", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "BROWSERS=\"" << cordctl::Narrow(row.text) << "\"");
        std::vector<const BrowserStep*> browsers;
        std::string error;
        ASSERT_EQ(row.valid, ParseBrowsers(row.text, browsers, error));
        // The list is null in the refused rows, so it may be compared only after a successful
        // parse.
        if (row.valid) {
            EXPECT_EQ(row.list, BrowserList(browsers));
        } else {
            EXPECT_NE(std::string::npos, error.find("BROWSERS=")) << error;
        }
    }
}

TEST(CordmsiProperties, TrayAndJavaHome) {
    struct TrayRow {
        const wchar_t* text;
        bool valid;
        int tray;
    };
    // Empty text is valid and gives -1, which keeps "not said" apart from 0. "01" is refused
    // although it equals 1 as a number: the text itself has to match once spaces are trimmed.
    const TrayRow trays[] = {{L"1", true, 1},   {L"0", true, 0},    {L"", true, -1},
                             {L" 1 ", true, 1}, {L"yes", false, 0}, {L"2", false, 0},
                             {L"01", false, 0}};
    for (const TrayRow& row : trays) {
        SCOPED_TRACE(testing::Message() << "TRAY=\"" << cordctl::Narrow(row.text) << "\"");
        // 7 is no valid result, so a parse that reports success without storing a value fails the
        // comparison below.
        int tray = 7;
        std::string error;
        ASSERT_EQ(row.valid, ParseTray(row.text, tray, error));
        if (row.valid) {
            EXPECT_EQ(row.tray, tray);
        }
    }
    // With the three characters of "C:\" in front, this makes a path of the limit minus one. Were
    // the limit 100, there would be 96 x's and a path of 99 characters, which is accepted; the row
    // with one more x reaches 100 and is refused.
    const std::wstring longest(cordreg::kJavaHomeReadLimit - 1 - 3, L'x');
    struct HomeRow {
        std::wstring text;
        bool valid;
    };
    // "C:j2re" has a drive but no root, so it still depends on a current directory and counts as
    // relative. The bar in the last row is also the character that separates fields in the action
    // data.
    const HomeRow homes[] = {{L"", true},
                             {L"C:\\Program Files\\Orvane\\j2re1.4.1", true},
                             {L"\\\\server\\share\\jre", true},
                             {L"C:\\" + longest, true},
                             {L"C:\\" + longest + L"x", false},
                             {L"j2re1.4.1", false},
                             {L"C:j2re", false},
                             {L"C:\\a|b", false}};
    for (const HomeRow& row : homes) {
        SCOPED_TRACE(testing::Message() << "JAVAHOME=\"" << cordctl::Narrow(row.text) << "\"");
        std::string error;
        EXPECT_EQ(row.valid, ParseJavaHome(row.text, error)) << error;
    }
}

TEST(CordmsiActionData, WhatIsFormattedIsReadBack) {
    ActionData data;
    data.session = kSession;
    data.library = L"C:\\Program Files\\Orvane\\Cordane\\1.4.1\\bin\\cordreg.dll";
    // The comma belongs to the path and has to survive the round trip.
    data.javaHome = L"C:\\Program Files\\Orvane\\j2re,1.4.1";
    data.steps = {{Step::kSetJavaHome, nullptr},       {Step::kEnable, &kBrowserSteps[0]},
                  {Step::kDisable, &kBrowserSteps[2]}, {Step::kShowTray, nullptr},
                  {Step::kHideTray, nullptr},          {Step::kForgetTray, nullptr},
                  {Step::kForgetJavaHome, nullptr}};
    ActionData read;
    std::string error;
    ASSERT_TRUE(ParseActionData(FormatActionData(data), read, error)) << error;
    EXPECT_EQ(data.session, read.session);
    EXPECT_EQ(data.library, read.library);
    EXPECT_EQ(data.javaHome, read.javaHome);
    ASSERT_EQ(data.steps.size(), read.steps.size());
    for (size_t i = 0; i < data.steps.size(); ++i) {
        EXPECT_EQ(data.steps[i].kind, read.steps[i].kind);
        // Compares addresses: parsing has to yield the entry of kBrowserSteps itself, and null for
        // steps that have no browser.
        EXPECT_EQ(data.steps[i].browser, read.steps[i].browser);
    }
    ActionData sessionOnly;
    sessionOnly.session = kSession;
    // Reads into the same object, which still holds seven steps from the first parse, so the check
    // for no steps also shows that old contents are dropped.
    ASSERT_TRUE(ParseActionData(FormatActionData(sessionOnly), read, error)) << error;
    EXPECT_TRUE(read.steps.empty());
}

TEST(CordmsiActionData, AnythingElseIsRefused) {
    const std::wstring session = std::wstring(L"session=") + kSession;
    // The session picks the capture's folder, so anything but a GUID is refused, above all a
    // relative path. The later rows start from a good session and break one thing each: an unknown
    // or missing browser, an unknown tray word, a Java home step with no path or a relative one,
    // and an unknown field.
    const std::wstring rows[] = {
        L"",
        L"session=",
        L"session={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
        L"session={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",
        L"session=..\\..\\Windows",
        session + L"|steps=enable:opera",
        session + L"|steps=enable:",
        session + L"|steps=tray:1",
        session + L"|steps=javahome:set",
        session + L"|javahome=relative|steps=javahome:set",
        session + L"|owner=me",
    };
    for (const std::wstring& row : rows) {
        SCOPED_TRACE(cordctl::Narrow(row));
        ActionData data;
        std::string error;
        EXPECT_FALSE(ParseActionData(row, data, error));
        EXPECT_FALSE(error.empty());
    }
}

// Builds a capture that parses, with a tree that existed, one that did not, and a folder with both
// a filled and an empty file. The tests below compare it, cut it short or spoil one field of it.
Capture SampleCapture() {
    Capture capture;
    CapturedTree tree;
    tree.root = HKEY_LOCAL_MACHINE;
    tree.path = L"SOFTWARE\\Orvane";
    tree.existed = true;
    cordctl::RegistryKey top;
    top.path = L"HKLM\\SOFTWARE\\Orvane";
    cordctl::RegistryKey settings;
    settings.path = L"HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1";
    settings.security = std::string("\x01\x00\x04\x80", 4);
    // The lengths are given because the data contains zero bytes; without them the strings would
    // end at the first one. The six bytes are "C:" in UTF-16 with its terminator.
    settings.values = {{L"JavaHome", REG_SZ, std::string("C\0:\0\0\0", 6)},
                       {L"", REG_DWORD, std::string("\x01\0\0\0", 4)}};
    tree.keys = {top, settings};
    capture.trees.push_back(tree);
    // existed is left at its default, and the round trip expects it to read back as false.
    CapturedTree absent;
    absent.root = HKEY_CLASSES_ROOT;
    absent.path = L"CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";
    capture.trees.push_back(absent);
    CapturedFolder folder;
    folder.folder = L"C:\\Program Files\\Mozilla\\plugins\\";
    folder.existed = true;
    folder.written = 0x01D0000000000001ull;
    folder.files = {{L"NPDrel600.dll", FILE_ATTRIBUTE_ARCHIVE, 0x01C0000000000002ull, "MZ\x90"},
                    {L"NPKVA130.dll", FILE_ATTRIBUTE_READONLY, 3, ""}};
    capture.folders.push_back(folder);
    return capture;
}

TEST(CordmsiCapture, ItsBytesReadBackAsTheyWere) {
    const std::string bytes = SerializeCapture(SampleCapture());
    Capture read;
    ASSERT_TRUE(ParseCapture(bytes, read));
    // Serializing the result again compares everything the format stores in one step. A field that
    // the writer left out would go unnoticed here, which is why some values are also checked
    // directly below.
    EXPECT_EQ(bytes, SerializeCapture(read));
    ASSERT_EQ(2u, read.trees.size());
    EXPECT_EQ(HKEY_CLASSES_ROOT, read.trees[1].root);
    EXPECT_FALSE(read.trees[1].existed);
    ASSERT_EQ(2u, read.folders[0].files.size());
    EXPECT_EQ(std::string("MZ\x90"), read.folders[0].files[0].bytes);
}

TEST(CordmsiCapture, CutOrStretchedBytesAreRefused) {
    const std::string bytes = SerializeCapture(SampleCapture());
    // Tries every proper prefix, from no bytes to all but the last, so a cut at a field's boundary
    // is refused just like one in the middle of a field.
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        Capture read;
        EXPECT_FALSE(ParseCapture(bytes.substr(0, size), read));
    }
    Capture read;
    // One byte too many is refused as well: the parser has to end exactly where the data does.
    EXPECT_FALSE(ParseCapture(bytes + '\0', read));
    // A count larger than what follows could ask for any amount of memory.
    std::string huge = bytes;
    // Four 0xFF bytes give the same huge count in either byte order.
    huge[0] = huge[1] = huge[2] = huge[3] = '\xff';
    EXPECT_FALSE(ParseCapture(huge, read));
}

TEST(CordmsiCapture, NothingOutsideItsTreesOrFolders) {
    struct Row {
        const char* what;
        void (*spoil)(Capture& capture);
    };
    // Each row changes one field of a capture that otherwise parses, so the refusal comes from
    // that field. "HKLM\SOFTWARE\OrvaneX\Run" begins with the tree's path as plain text, so a
    // prefix match must also see a separator after it. "C:x.dll" has no backslash, so searching
    // for backslashes alone would let it through.
    const Row rows[] = {
        {"a key outside its tree",
         [](Capture& c) { c.trees[0].keys[1].path = L"HKLM\\SOFTWARE\\Microsoft\\Windows"; }},
        {"a key beside its tree",
         [](Capture& c) { c.trees[0].keys[1].path = L"HKLM\\SOFTWARE\\OrvaneX\\Run"; }},
        {"a file name with a path",
         [](Capture& c) { c.folders[0].files[0].name = L"..\\..\\Windows\\system32\\x.dll"; }},
        {"a file name with a drive", [](Capture& c) { c.folders[0].files[0].name = L"C:x.dll"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Capture capture = SampleCapture();
        row.spoil(capture);
        Capture read;
        EXPECT_FALSE(ParseCapture(SerializeCapture(capture), read));
    }
}

// A session of its own for each run: the capture's folder is the machine's.
std::wstring NewSession() {
    GUID guid;
    EXPECT_EQ(S_OK, CoCreateGuid(&guid));
    wchar_t text[39];
    // A braced GUID takes 38 characters; the 39 returned includes the terminator.
    EXPECT_EQ(39, StringFromGUID2(guid, text, 39));
    return text;
}

bool IsCaptureFile(LPCWSTR name) {
    const std::wstring path = name;
    // "capture.bin" has 11 characters. The size is tested first because the subtraction would wrap
    // around on a shorter path.
    return path.size() >= 11 && cordctl::SameName(path.substr(path.size() - 11), L"capture.bin");
}

// A target that fills up: the first half is written, then the write fails as on a full disk.
BOOL WINAPI WriteUntilFull(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    // Calls the system's own function, since the module's import leads here while the patch is in
    // place. Its result is ignored, and the error is set afterwards so that this call cannot
    // overwrite it.
    testsupport::SystemFunction<decltype(&WriteFile)>("kernel32.dll", "WriteFile")(
        file, data, size / 2, written, overlapped);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// The writes have succeeded by now, so the failure shows only to a caller that checks the flush.
BOOL WINAPI FlushUntilFull(HANDLE) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// A target that takes no new file.
HANDLE WINAPI CreateReadOnly(LPCWSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE from) {
    // Refuses the capture file alone; other files opened through the patched import still reach
    // the system.
    if (IsCaptureFile(name)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return testsupport::SystemFunction<decltype(&CreateFileW)>("kernel32.dll", "CreateFileW")(
        name, access, share, security, disposition, flags, from);
}

TEST(CordmsiCaptureStore, AFailedWriteLeavesNeitherFileNorFolder) {
    const std::wstring session = NewSession();
    std::string error;
    const std::wstring folder = CaptureFolder(session, error);
    ASSERT_FALSE(folder.empty()) << error;
    const std::string capture = SerializeCapture(SampleCapture());
    struct Row {
        const char* what;
        const char* function;
        void* standIn;
        const char* error;
    };
    const Row rows[] = {
        {"a disk that fills up", "WriteFile", reinterpret_cast<void*>(&WriteUntilFull),
         "(error 112)"},
        {"a disk full when flushed", "FlushFileBuffers", reinterpret_cast<void*>(&FlushUntilFull),
         "(error 112)"},
        {"a target that takes no file", "CreateFileW", reinterpret_cast<void*>(&CreateReadOnly),
         "(error 5)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            // The inner block ends the patch before the checks, and before the next row replaces
            // another function.
            const testsupport::ImportPatch patch(GetModuleHandleW(nullptr), "kernel32.dll",
                                                 row.function, row.standIn);
            // Without the patch the real function would run and the store could succeed, so the
            // row would prove nothing.
            ASSERT_TRUE(patch.patched());
            // Drops the previous row's message, so the text found below comes from this failure.
            error.clear();
            EXPECT_FALSE(StoreCapture(session, capture, error));
        }
        EXPECT_NE(std::string::npos, error.find("cannot write")) << error;
        EXPECT_NE(std::string::npos, error.find(row.error)) << error;
        // The folder itself has to be gone, not just the half-written file in it.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()))
            << cordctl::Narrow(folder);
    }
    // Nothing of the failures stands in the way of the session's own capture.
    ASSERT_TRUE(StoreCapture(session, capture, error)) << error;
    std::string read;
    EXPECT_EQ(LoadResult::kLoaded, LoadCapture(session, read, error)) << error;
    EXPECT_EQ(capture, read);
    EXPECT_TRUE(RemoveCapture(session, error)) << error;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

} // namespace
} // namespace cordmsi
