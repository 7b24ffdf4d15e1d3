// Make and Unmake of Internet Explorer through the built library, in the sandbox and the locale.
#include "iexplorer/iexplorer.h"
#include "support/registry_paths.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"
#include "support/import_patch.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/translated_texts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

// Where Make keeps the redirection it replaces.
constexpr char kReplacedTreatAs[] = "IEPreviousTreatAs";
constexpr char kCheckbox[] =
    "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions\\JAVA_ORVANE\\SELECT";
constexpr char kMenu[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\"
                         "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";

std::string Binary(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The raw bytes and type of a value; the type is 0xFFFFFFFF when the value cannot be read.
struct Stored {
    std::string data;
    DWORD type = 0xFFFFFFFF;
};
Stored Read(HKEY root, const char* path, const char* name) {
    Stored stored;
    if (!ReadValue(root, path, name, &stored.data, &stored.type)) {
        stored.type = 0xFFFFFFFF;
    }
    return stored;
}

constexpr char kMakeExport[] = "MakeJava2IExplorerDefault";
constexpr char kUnmakeExport[] = "UnmakeJava2IExplorerDefault";

// Runs an export with every registry key, find handle and module it obtains accounted for.
int Call(const LoadedModule& library, const char* name) {
    HandleAudit audit(library.module());
    const int result = library.Call(name);
    EXPECT_TRUE(audit.Balanced()) << name;
    return result;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

// One sandbox for the whole test; tests that loop over rows hold a sandbox per row instead.
class IExplorerActivation : public ::testing::Test {
protected:
    int Make() { return Call(library_, kMakeExport); }
    int Unmake() { return Call(library_, kUnmakeExport); }
    std::string LibraryPath() const { return ModulePath(library_.module()); }

    RegistrySandbox sandbox_;
    LoadedModule library_;
};

TEST_F(IExplorerActivation, ExportedAtTheirOrdinals) {
    EXPECT_EQ(GetProcAddress(library_.module(), MAKEINTRESOURCEA(7)), library_.Find(kMakeExport));
    EXPECT_EQ(GetProcAddress(library_.module(), MAKEINTRESOURCEA(11)),
              library_.Find(kUnmakeExport));
}

TEST_F(IExplorerActivation, MakeRedirectsTheAppletClassAndSavesTheConsole) {
    SetString(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", "C:\\Program Files\\Orvane\\jre");
    SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);

    ASSERT_EQ(Make(), 1);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOwnClsid);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 1u);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome"),
              "C:\\Program Files\\Orvane\\jre");
    const Stored saved = Read(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus");
    EXPECT_EQ(saved.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(saved.data, Binary(1));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole"), 0u);

    // The component and the options group name the library's own file.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kComponent, nullptr), "Java (Orvane)");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kComponent, "KeyFileName"), LibraryPath());
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kGroup, "Bitmap"), LibraryPath() + ",1000");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kCheckbox, "RegPath"),
              "Software\\Orvane\\Cordane\\1.4.1");
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kCheckbox, "HKeyRoot"), 0x80000002u);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kMenu, "CLSID"),
              "{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}");

    EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 1);
    EXPECT_EQ(cordreg::IsNewerPluginRegistered(), 0);
}

// The locales the test runs under, the code page of each and the language whose texts it gets:
// English where the string table has no language of the user's own.
struct LocaleTexts {
    const char* lang; // prefix of LANG
    UINT codePage;
    LANGID language;
};
const LocaleTexts kLocaleTexts[] = {
    {"en_US", 1252, 1033}, {"de_DE", 1252, LANG_GERMAN},
    {"ja_JP", 932, 1041},  {"nl_NL", 1252, 1033},
    {"C", 1252, 1033}, // run by hand outside ctest
};

// The locale the test runs in, as ctest sets it: LC_ALL, else LANG.
const LocaleTexts* CurrentLocaleTexts() {
    char lang[64] = {};
    DWORD n = GetEnvironmentVariableA("LC_ALL", lang, sizeof(lang));
    if (n == 0) {
        n = GetEnvironmentVariableA("LANG", lang, sizeof(lang));
    }
    if (n == 0 || n >= sizeof(lang)) {
        return nullptr;
    }
    for (const LocaleTexts& row : kLocaleTexts) {
        if (std::strncmp(lang, row.lang, std::strlen(row.lang)) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// A translated text in the locale's ANSI code page.
std::string InCodePage(const wchar_t* text, UINT codePage) {
    char bytes[512];
    const int n =
        WideCharToMultiByte(codePage, 0, text, -1, bytes, sizeof(bytes), nullptr, nullptr);
    return n > 0 ? std::string(bytes, static_cast<size_t>(n - 1)) : std::string();
}

TEST_F(IExplorerActivation, MakeWritesTheTextsOfTheUsersLanguage) {
    const LocaleTexts* locale = CurrentLocaleTexts();
    ASSERT_NE(locale, nullptr) << "the locale is one this test has no texts for";
    ASSERT_EQ(GetACP(), locale->codePage);
    const TranslatedTexts* expected = FindTranslatedTexts(locale->language);
    ASSERT_NE(expected, nullptr);

    ASSERT_EQ(Make(), 1);

    const struct {
        const char* path;
        const char* name;
        const wchar_t* text;
    } values[] = {{kGroup, "Text", expected->group},
                  {kCheckbox, "Text", expected->checkbox},
                  {kMenu, "MenuText", expected->menu}};
    for (const auto& value : values) {
        SCOPED_TRACE(value.path);
        const std::string text = InCodePage(value.text, locale->codePage);
        ASSERT_FALSE(text.empty());
        const Stored stored = Read(HKEY_LOCAL_MACHINE, value.path, value.name);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored.data, text + '\0') << "text with its zero";
    }
}

TEST_F(IExplorerActivation, UnmakeUndoesMakeAndRestoresTheConsole) {
    SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
    ASSERT_EQ(Make(), 1);

    ASSERT_EQ(Unmake(), 1);

    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTreatAs));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAdvancedOptions));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMenu));
    EXPECT_EQ(CountValues(HKEY_LOCAL_MACHINE, kMenu), 0u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 0u);
    const Stored console = Read(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole");
    EXPECT_EQ(console.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(console.data, Binary(1));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus"));
    EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 0);
}

TEST_F(IExplorerActivation, SecondMakeKeepsTheSavedConsoleState) {
    SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
    ASSERT_EQ(Make(), 1);
    ASSERT_EQ(Make(), 1); // finds the console off and saves nothing

    EXPECT_EQ(Read(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus").data, Binary(1));
    ASSERT_EQ(Unmake(), 1);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole").data, Binary(1));
}

TEST(IExplorerActivationRows, ConsoleOffOrMissingIsNotSaved) {
    LoadedModule library;
    enum Console { kNoKey, kNoValue, kOff };
    for (Console console : {kNoKey, kNoValue, kOff}) {
        SCOPED_TRACE(console);
        RegistrySandbox sandbox;
        if (console == kNoValue) {
            CreateKey(HKEY_CURRENT_USER, kJavaVm);
        } else if (console == kOff) {
            SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 0);
        }
        ASSERT_EQ(Call(library, kMakeExport), 1);
        EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus"));
        ASSERT_EQ(Call(library, kUnmakeExport), 1);
        // The 0 that script 101 wrote stays.
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole"), 0u);
    }
}

TEST_F(IExplorerActivation, UnmakeOnAMachineThatNeverHadMake) {
    ASSERT_EQ(Unmake(), 1);

    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTreatAs));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMenu));
    EXPECT_EQ(CountValues(HKEY_LOCAL_MACHINE, kMenu), 0u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kJavaVm));
}

TEST(IExplorerActivationRows, MakeKeepsAnExistingJavaHome) {
    LoadedModule library;
    const struct {
        const char* what;
        const char* existing;
        const char* runtime;
        const char* after; // null: no value
    } rows[] = {
        {"copied", nullptr, "C:\\jre", "C:\\jre"},
        {"kept", "E:\\mine", "C:\\jre", "E:\\mine"},
        {"no runtime", nullptr, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
        if (row.existing != nullptr) {
            SetString(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", row.existing);
        }
        if (row.runtime != nullptr) {
            SetString(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", row.runtime);
        }
        EXPECT_EQ(Call(library, kMakeExport), 1) << "a missing runtime does not stop the change";
        if (row.after == nullptr) {
            EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome"));
        } else {
            EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome"), row.after);
        }
    }
}

// The file offset of a relative virtual address of the image in file, or 0.
size_t FileOffset(const std::string& file, DWORD rva) {
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof(dos));
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof(nt));
    const size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, file.data() + sections + i * sizeof(section), sizeof(section));
        if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
            return rva - section.VirtualAddress + section.PointerToRawData;
        }
    }
    return 0;
}

// A copy of the library in a folder of its own whose "REGISTRY" resource id is renumbered to
// newId (chosen to keep the directory's ids in order), so that the script cannot be found.
// Edits the resource directory in place: the platform's resource updater may leave a section
// that is followed by others unchanged.
class LibraryWithoutScript {
public:
    LibraryWithoutScript(WORD id, WORD newId) { Build(id, newId); }
    const std::string& path() const { return path_; }

private:
    void Build(WORD id, WORD newId) {
        path_ = folder_.path() + "cordreg.dll";
        std::string file = ReadFile(ProgramFolder() + "cordreg.dll");
        ASSERT_GT(file.size(), 4096u);
        IMAGE_DOS_HEADER dos;
        std::memcpy(&dos, file.data(), sizeof(dos));
        IMAGE_NT_HEADERS32 nt;
        std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof(nt));
        const DWORD rsrcRva =
            nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
        const size_t rsrc = FileOffset(file, rsrcRva);
        ASSERT_NE(rsrc, 0u);

        // The type directory: named entries first, each name a counted UTF-16 string.
        auto entries = [&](size_t directory) {
            IMAGE_RESOURCE_DIRECTORY header;
            std::memcpy(&header, file.data() + directory, sizeof(header));
            return std::make_pair(
                directory + sizeof(header),
                static_cast<size_t>(header.NumberOfNamedEntries + header.NumberOfIdEntries));
        };
        size_t scripts = 0;
        auto [first, count] = entries(rsrc);
        for (size_t i = 0; i < count; ++i) {
            IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
            std::memcpy(&entry, file.data() + first + i * sizeof(entry), sizeof(entry));
            if (!entry.NameIsString) {
                continue;
            }
            const size_t name = rsrc + entry.NameOffset;
            WORD length = 0;
            std::memcpy(&length, file.data() + name, sizeof(length));
            const std::wstring type(reinterpret_cast<const wchar_t*>(file.data() + name + 2),
                                    length);
            if (type == L"REGISTRY") {
                scripts = rsrc + entry.OffsetToDirectory;
            }
        }
        ASSERT_NE(scripts, 0u) << "no REGISTRY resources";
        bool renumbered = false;
        std::tie(first, count) = entries(scripts);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = first + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY);
            IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
            std::memcpy(&entry, file.data() + at, sizeof(entry));
            if (!entry.NameIsString && entry.Id == id) {
                entry.Id = newId;
                std::memcpy(&file[at], &entry, sizeof(entry));
                renumbered = true;
            }
        }
        ASSERT_TRUE(renumbered) << "no REGISTRY resource " << id;
        WriteFile(path_, file);
    }

    TempDir folder_;
    std::string path_;
};

TEST_F(IExplorerActivation, MakeWithoutScript101FailsAndUndoesTheStepsBeforeIt) {
    LibraryWithoutScript stripped(101, 100);
    LoadedModule library(stripped.path());
    ASSERT_NE(library.module(), nullptr);
    ASSERT_EQ(FindResourceA(library.module(), MAKEINTRESOURCEA(101), "REGISTRY"), nullptr);
    ASSERT_NE(FindResourceA(library.module(), MAKEINTRESOURCEA(102), "REGISTRY"), nullptr);
    SetString(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", "C:\\jre");
    SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);

    EXPECT_EQ(Call(library, kMakeExport), 0);

    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTreatAs));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMenu));
    // The steps before the script ran and were undone: no settings key, no saved console.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Cordane"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus"));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole"), 1u);
}

TEST_F(IExplorerActivation, UnmakeWithoutScript102ChangesNothing) {
    ASSERT_EQ(Make(), 1);
    SetBinary(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus", Binary(1).data(), 4);
    LibraryWithoutScript stripped(102, 103);
    LoadedModule library(stripped.path());
    ASSERT_NE(library.module(), nullptr);

    EXPECT_EQ(Call(library, kUnmakeExport), 0);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOwnClsid);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 1u);
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus"));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole"), 0u);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
}

TEST_F(IExplorerActivation, UnmakeThatCannotSaveTreatAsChangesNothing) {
    SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
    ASSERT_EQ(Make(), 1);
    const std::string locked = std::string(kTreatAs) + "\\Locked";
    CreateKey(HKEY_CLASSES_ROOT, locked.c_str());
    DeniedKey denied(HKEY_CLASSES_ROOT, locked);

    EXPECT_EQ(Unmake(), 0);

    // A key below "TreatAs" that cannot be read cannot be put back, so it is not deleted and
    // the change stops; Internet Explorer stays made.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOwnClsid);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 1u);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole"), 0u);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus").data, Binary(1));
    EXPECT_EQ(CountValues(HKEY_LOCAL_MACHINE, kGroup), 3u);
}

// "TreatAs" exists and names another class, but its key grants reading only: script 101 cannot
// write its default value and goes on, so only the check at the end can tell.
TEST_F(IExplorerActivation, MakeFailsWhileTreatAsStillNamesAnotherClass) {
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kOlderClsid);
    ReadOnlyKey readOnly(HKEY_CLASSES_ROOT, kTreatAs);

    EXPECT_EQ(Make(), 0);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOlderClsid);
    EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 0);
}

// What Unmake leaves in "TreatAs": it removes only this plug-in's redirection (in any case) or an
// empty one; another class's stays as it was, and a value Make saved is kept for later.
TEST(IExplorerActivationRows, UnmakeRemovesOnlyItsOwnRedirection) {
    LoadedModule library;
    const struct {
        const char* what;
        const char* before;
        const char* saved; // null: none
        const char* after; // null: no "TreatAs" key
    } rows[] = {
        {"own, lower case", "{cafeefac-0014-0001-0000-abcdeffedcbb}", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
        {"newer plug-in", kNewerClsid, nullptr, kNewerClsid},
        {"another class, with a saved value", "{11111111-2222-3333-4444-555555555555}", kOlderClsid,
         "{11111111-2222-3333-4444-555555555555}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        SetDword(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", 1);
        ASSERT_EQ(Call(library, kMakeExport), 1);
        SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, row.before);
        if (row.saved != nullptr) {
            SetString(HKEY_LOCAL_MACHINE, kPluginKey, kReplacedTreatAs, row.saved);
        }

        EXPECT_EQ(Call(library, kUnmakeExport), 1) << "the plug-in is not the default";

        if (row.after == nullptr) {
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTreatAs));
        } else {
            EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), row.after);
            EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kPluginKey, kReplacedTreatAs),
                      row.saved != nullptr ? row.saved : "");
        }
        // The rest of the work is done either way.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer"), 0u);
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole").data, Binary(1));
    }
}

// Script 102 empties "TreatAs" before it fails on the plug-in settings key: another plug-in's
// redirection is put back all the same.
TEST_F(IExplorerActivation, FailedUnmakeKeepsAnotherPluginsRedirection) {
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kNewerClsid);
    CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
    DeniedKey denied(HKEY_LOCAL_MACHINE, kPluginKey);

    EXPECT_EQ(Unmake(), 0);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kNewerClsid);
    EXPECT_EQ(cordreg::IsNewerPluginRegistered(), 1);
}

// A replaced redirection that cannot be kept is not replaced: Make stops before script 101.
TEST_F(IExplorerActivation, MakeKeepsAnotherRedirectionItCannotSave) {
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kOlderClsid);
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    DeniedKey denied(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");

    EXPECT_EQ(Make(), 0);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOlderClsid);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
}

TEST_F(IExplorerActivation, UnmakePutsBackTheRedirectionMakeReplaced) {
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kOlderClsid);

    ASSERT_EQ(Make(), 1);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOwnClsid);
    const Stored saved = Read(HKEY_LOCAL_MACHINE, kPluginKey, kReplacedTreatAs);
    EXPECT_EQ(saved.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(saved.data, std::string(kOlderClsid) + '\0');
    ASSERT_EQ(Make(), 1); // finds its own redirection and saves nothing
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kPluginKey, kReplacedTreatAs), kOlderClsid);

    ASSERT_EQ(Unmake(), 1);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kOlderClsid);
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kPluginKey, kReplacedTreatAs));
    EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kGroup));
}

// On a machine where the plug-in settings key does not exist yet, the replaced redirection is
// kept all the same.
TEST_F(IExplorerActivation, MakeSavesTheReplacedRedirectionWithoutASettingsKey) {
    SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, kNewerClsid);
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"));

    ASSERT_EQ(Make(), 1);
    ASSERT_EQ(Unmake(), 1);

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr), kNewerClsid);
}

// The opens the library makes through its import table, recorded for one export call.
struct Open {
    HKEY parent;
    std::string name;
    REGSAM access;
};
std::vector<Open> g_opens;
decltype(&RegOpenKeyExA) g_openThrough = nullptr;

LONG WINAPI RecordOpen(HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key) {
    g_opens.push_back({parent, name != nullptr ? name : "", access});
    return g_openThrough(parent, name, options, access, key);
}

// The handle audit goes first: its hooks call the system's functions, the recorder calls them.
std::vector<Open> OpensOf(const LoadedModule& library, const char* name) {
    g_opens.clear();
    HandleAudit audit(library.module());
    const ImportPatch patch(library.module(), "advapi32.dll", "RegOpenKeyExA",
                            reinterpret_cast<void*>(&RecordOpen));
    g_openThrough = reinterpret_cast<decltype(&RegOpenKeyExA)>(patch.original());
    EXPECT_EQ(library.Call(name), 1) << name;
    EXPECT_TRUE(audit.Balanced()) << name;
    return std::move(g_opens);
}

size_t CountOpens(const std::vector<Open>& opens, HKEY parent, const char* name, REGSAM access) {
    size_t count = 0;
    for (const Open& open : opens) {
        count += (parent == nullptr || open.parent == parent) && open.name == name &&
                 open.access == access;
    }
    return count;
}

// Make and Unmake ask whose class "TreatAs" names as the status queries read it, level by level
// for reading (never by its whole path, which would check access on the last level alone), and
// Make reaches the plug-in settings key once before its script, also when it keeps another
// class's redirection there.
TEST(IExplorerActivationRows, ReadTheRedirectionAsTheQueriesDo) {
    LoadedModule library;
    const struct {
        const char* what;
        const char* beforeMake;   // "TreatAs" before Make; null: no key
        const char* beforeUnmake; // "TreatAs" set between Make and Unmake; null: as Make left it
        size_t unmakeReads;       // a redirection of another's is read again after script 102
    } rows[] = {
        {"no redirection", nullptr, nullptr, 1},
        {"own", kOwnClsid, nullptr, 1},
        {"another class, replaced by Make", kOlderClsid, nullptr, 1},
        {"a newer plug-in took over after Make", nullptr, kNewerClsid, 2},
    };
    constexpr REGSAM kRead = 0x20019;
    constexpr REGSAM kReadWrite = 0x2001F;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        SetString(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", "C:\\jre");
        SetString(HKEY_CLASSES_ROOT, (std::string(kAppletClass) + "\\InprocServer32").c_str(),
                  nullptr, "msjava.dll");
        if (row.beforeMake != nullptr) {
            SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, row.beforeMake);
        }

        const std::vector<Open> make = OpensOf(library, kMakeExport);
        EXPECT_EQ(CountOpens(make, HKEY_CLASSES_ROOT, "CLSID", kRead), 2u) << "before and after";
        EXPECT_EQ(CountOpens(make, nullptr, "TreatAs", kRead), 2u) << "before and after";
        EXPECT_EQ(CountOpens(make, HKEY_CLASSES_ROOT, kTreatAs, kRead), 0u);
        EXPECT_EQ(CountOpens(make, nullptr, "Orvane", kReadWrite), 1u);

        if (row.beforeUnmake != nullptr) {
            SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, row.beforeUnmake);
        }
        const std::vector<Open> unmake = OpensOf(library, kUnmakeExport);
        EXPECT_EQ(CountOpens(unmake, HKEY_CLASSES_ROOT, "CLSID", kRead), row.unmakeReads);
        EXPECT_EQ(CountOpens(unmake, nullptr, "TreatAs", kRead), row.unmakeReads);
        EXPECT_EQ(CountOpens(unmake, HKEY_CLASSES_ROOT, kTreatAs, kRead), 0u);

        // The answers and end states these opens lead to are the other tests'; here only that
        // each row ends as it should.
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTreatAs, nullptr),
                  row.beforeUnmake != nullptr     ? row.beforeUnmake
                  : row.beforeMake == kOlderClsid ? kOlderClsid
                                                  : "");
    }
}

} // namespace
