// A journal that somebody else could have written is never applied: planted in a folder or as a
// file that Everyone may write (how Wine shows a folder another user made), or under the
// journal's name as a hard link, it is set aside unread through every kind of changing export,
// the folder is made the library's again, and the change runs as it would have. Each test runs
// in a prefix of its own (the journal's folder is the machine's).
#include "change/change_cases.h"
#include "change/journal.h"
#include "change/reasons.h"
#include "change/records.h"
#include "change/trust.h"
#include "support/key_access.h"
#include "support/loaded_module.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>
#include <vector>

using namespace testsupport;
using namespace changetest;
using namespace cordreg::change;

namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// What a journal plants: a Run value, a DLL in the system folder, or both.
enum class Planted { kBoth, kRunValue, kSystemFile, kPluginNamedFile };

// The file a planted journal writes into the system folder.
std::wstring PlantedFile(Planted planted) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) +
           (planted == Planted::kPluginNamedFile ? L"\\NPQuiv.dll" : L"\\planted.dll");
}

// What another user would plant: a Run value and a DLL in the system folder (by default).
std::string PlantedJournal(Planted planted = Planted::kBoth) {
    RecordWriter value;
    value.Number(static_cast<uint32_t>(RecordKind::Value));
    value.Text(std::wstring(L"#80000002\\") + std::wstring(kRunKey, kRunKey + sizeof(kRunKey) - 1));
    value.Text(L"Planted");
    value.Number(1);
    value.Number(REG_SZ);
    value.Bytes("C:\\evil.exe\0", 12);
    RecordWriter file;
    file.Number(static_cast<uint32_t>(RecordKind::File));
    file.Text(PlantedFile(planted));
    file.Number(1);
    file.Number(FILE_ATTRIBUTE_ARCHIVE);
    file.Bytes("MZ planted", 10);
    const bool both = planted == Planted::kBoth;
    return JournalHeader() +
           (both || planted == Planted::kRunValue ? FramedRecord(value.Get()) : "") +
           (planted != Planted::kRunValue ? FramedRecord(file.Get()) : "");
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    ReadWholeFile(path, &bytes, nullptr);
    return bytes;
}

// Lets Everyone write the file or folder: Wine makes it world-writable.
bool LetEveryoneWrite(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
            nullptr)) {
        return false;
    }
    const bool ok = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return ok && !UntrustedReason(path, false).empty();
}

// The journals of this registry set aside in its folder (the prefix's copy may hold others').
std::vector<std::wstring> SetAsideOf(const std::wstring& journal) {
    const std::wstring folder = journal.substr(0, journal.rfind(L'\\'));
    const std::wstring stem = journal.substr(0, journal.rfind(L'.'));
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((stem + L".*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name.size() < 8 || name.compare(name.size() - 8, 8, L".journal") != 0) {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Trusted: in the folder as the library makes it, but naming what no change of it touches.
enum class Plant { FolderOthersWrite, TopFolderOthersWrite, JournalOthersWrite, HardLink, Trusted };

struct Row {
    const char* what;
    Plant plant;
    const wchar_t* tag; // the set-aside name's end
    Planted planted;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.what;
}

class PlantedJournalTest : public ::testing::TestWithParam<Row> {};

TEST_P(PlantedJournalTest, IsSetAsideUnreadByEveryKindOfChange) {
    const Row& row = GetParam();
    struct Call {
        const char* name;
        std::function<int(const LoadedModule&)> call;
    };
    const Call calls[] = {
        {"RecoverUnfinishedChange",
         [](const LoadedModule& l) { return l.Call("RecoverUnfinishedChange"); }},
        {"ShowSysTray(1)",
         [](const LoadedModule& l) { return l.Get<int(__cdecl*)(int)>("ShowSysTray")(1); }},
        {"MakeJava2GeckoDefault",
         [](const LoadedModule& l) { return l.Call("MakeJava2GeckoDefault"); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        Machine machine;
        SetDword(HKEY_LOCAL_MACHINE, testsupport::kPluginKey, "HideSystemTrayIcon", 1);
        LoadedModule library;
        ASSERT_EQ(library.Call("RecoverUnfinishedChange"), 1); // makes the folder as it should be
        JournalPlace place;
        ASSERT_TRUE(FindJournalPlace(&place));
        const std::wstring folder = place.file.substr(0, place.file.rfind(L'\\'));
        const std::wstring top = folder.substr(0, folder.find(L"\\Cordane"));
        const std::wstring victim = L"C:\\victim.txt";
        const std::string planted = PlantedJournal(row.planted);
        const size_t setAsideBefore = SetAsideOf(place.file).size();
        switch (row.plant) {
        case Plant::FolderOthersWrite:
            ASSERT_TRUE(LetEveryoneWrite(folder));
            ASSERT_TRUE(WriteBytes(place.file, planted));
            break;
        case Plant::TopFolderOthersWrite:
            ASSERT_TRUE(LetEveryoneWrite(top));
            ASSERT_TRUE(WriteBytes(place.file, planted));
            break;
        case Plant::JournalOthersWrite:
            ASSERT_TRUE(WriteBytes(place.file, planted));
            ASSERT_TRUE(LetEveryoneWrite(place.file));
            break;
        case Plant::HardLink:
            ASSERT_TRUE(WriteBytes(victim, planted));
            ASSERT_TRUE(CreateHardLinkW(place.file.c_str(), victim.c_str(), nullptr));
            break;
        case Plant::Trusted:
            ASSERT_TRUE(WriteBytes(place.file, planted));
            ASSERT_EQ(UntrustedReason(place.file, true), L"");
            break;
        }
        EXPECT_NE(JournalTrouble(), L"");

        EXPECT_EQ(call.call(library), 1);

        HKEY run = nullptr;
        DWORD size = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &run) == ERROR_SUCCESS) {
            EXPECT_NE(RegQueryValueExA(run, "Planted", nullptr, nullptr, nullptr, &size),
                      ERROR_SUCCESS);
            RegCloseKey(run);
        }
        EXPECT_EQ(GetFileAttributesW(PlantedFile(row.planted).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(place.file.c_str()), INVALID_FILE_ATTRIBUTES);
        const std::vector<std::wstring> aside = SetAsideOf(place.file);
        ASSERT_EQ(aside.size(), setAsideBefore + 1);
        bool tagged = false;
        for (const std::wstring& name : aside) {
            tagged = tagged ||
                     (name.size() > wcslen(row.tag) &&
                      name.compare(name.size() - wcslen(row.tag), wcslen(row.tag), row.tag) == 0 &&
                      ReadBytes(folder + L"\\" + name) == planted);
        }
        EXPECT_TRUE(tagged) << aside.back();
        EXPECT_EQ(UntrustedReason(folder, false), L"");
        EXPECT_EQ(UntrustedReason(top, false), L"");
        EXPECT_EQ(JournalTrouble(), L"");
        if (row.plant == Plant::HardLink) {
            EXPECT_EQ(ReadBytes(victim), planted);
            DeleteFileW(victim.c_str());
        }
    }
}

const Row kRows[] = {
    {"the journal's folder may be written by Everyone", Plant::FolderOthersWrite, L".untrusted",
     Planted::kBoth},
    {"a folder above it may be written by Everyone", Plant::TopFolderOthersWrite, L".untrusted",
     Planted::kBoth},
    {"the journal may be written by Everyone", Plant::JournalOthersWrite, L".untrusted",
     Planted::kBoth},
    {"the journal is a hard link", Plant::HardLink, L".untrusted", Planted::kBoth},
    {"a trusted journal names a Run value", Plant::Trusted, L".damaged", Planted::kRunValue},
    {"a trusted journal names a DLL in the system folder", Plant::Trusted, L".damaged",
     Planted::kSystemFile},
    {"a trusted journal names a plug-in file's name in the system folder", Plant::Trusted,
     L".damaged", Planted::kPluginNamedFile},
};

INSTANTIATE_TEST_SUITE_P(Planted, PlantedJournalTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::to_string(info.index);
                         });

// A machine on which the library has made the journal's folder, as its first run does.
class MadeJournalFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(library.Call("RecoverUnfinishedChange"), 1);
        ASSERT_TRUE(FindJournalPlace(&place));
    }
    Machine machine;
    LoadedModule library;
    JournalPlace place;
};
using UntrustedFolder = MadeJournalFolder;
using Discard = MadeJournalFolder;

// What status and the failure explanations print when the folder cannot be used: which folder,
// and who else can write it.
TEST_F(UntrustedFolder, TheReasonNamesTheFolderAndWhoCanWriteIt) {
    const std::wstring folder = place.file.substr(0, place.file.rfind(L'\\'));
    ASSERT_TRUE(LetEveryoneWrite(folder));
    EXPECT_EQ(JournalTrouble(),
              L"the change journal's folder " + folder + L" can be written by Everyone: not used");
}

// An administrator sets a kept journal aside: renamed beside itself, nothing undone, and what it
// held listed; the next change then starts.
TEST_F(Discard, AKeptJournalIsSetAsideUndoneNothingAndSaysWhatItHeld) {
    const std::string planted = PlantedJournal();
    ASSERT_TRUE(WriteBytes(place.file, planted));
    std::wstring moved;
    std::wstring reason;
    std::vector<std::wstring> held;
    ASSERT_TRUE(DiscardUnfinishedChange(&moved, &held, &reason)) << reason;
    EXPECT_EQ(GetFileAttributesW(place.file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadBytes(moved), planted);
    EXPECT_EQ(moved.compare(moved.size() - 10, 10, L".discarded"), 0) << moved;
    // A journal naming what no change of the library touches is said to be one, with the record.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find(L"no change of this library touches (record 1: value replaced: "
                           L"#80000002\\SOFTWARE\\Microsoft"),
              std::wstring::npos)
        << held[0];
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &run) == ERROR_SUCCESS) {
        EXPECT_NE(RegQueryValueExA(run, "Planted", nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(run);
    }
    EXPECT_TRUE(DiscardUnfinishedChange(&moved, &held, &reason));
    EXPECT_EQ(moved, L""); // nothing left to set aside
    EXPECT_EQ(library.Call("RecoverUnfinishedChange"), 1);
}

} // namespace
