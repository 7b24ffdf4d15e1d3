// Where a plan copies a plug-in folder: at a path as long as the real one, once for every text
// that names the folder, and the copies' texts turned back into the real ones.
#include "plan/scratch_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace cordctl;

namespace {

const std::wstring kBase = L"C:\\users\\planner\\Temp\\cordctl-plan-12-345\\";

// A folder text of length characters (with the library's backslash) below Z:\browsers.
std::wstring LongFolder(size_t length) {
    std::wstring text = L"Z:\\browsers\\";
    text.append(length - text.size() - std::wstring(L"\\plugins\\").size(), L'f');
    return text + L"\\plugins\\";
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring Slashes(std::wstring text) {
    for (wchar_t& c : text) {
        c = c == L'\\' ? L'/' : c;
    }
    return text;
}

// Each value names one folder: it with a backslash appended is the library's folder text.
TEST(ScratchPaths, ACopyIsAsLongAsTheFolderAndEverySpellingKeepsItsLength) {
    struct Case {
        const char* what;
        std::wstring value;
    };
    const std::wstring folder = LongFolder(250);
    const std::wstring value = folder.substr(0, folder.size() - 1);
    const std::vector<Case> cases = {
        {"as it is", value},
        {"through plugins\\..\\plugins", value + L"\\..\\plugins"},
        {"with forward slashes", Slashes(value)},
        {"in upper case", Upper(value)},
        {"with a trailing backslash", value + L"\\"},
    };
    ScratchPaths paths(kBase);
    const std::wstring copy = paths.CopyOf(folder);
    EXPECT_EQ(copy.compare(0, kBase.size(), kBase), 0) << std::string(copy.begin(), copy.end());
    EXPECT_EQ(copy.size(), FullPath(folder).size());
    std::vector<std::wstring> respelled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring text = paths.Respell(c.value, c.value + L"\\");
        EXPECT_EQ(text.size(), c.value.size());
        // The file system compares names letter case aside too.
        EXPECT_EQ(lstrcmpiW(FullPath(text + L"\\").c_str(), copy.c_str()), 0)
            << "one folder, one copy";
        EXPECT_EQ(paths.Unspell(text + L"\\NPDrel610.dll"), c.value + L"\\NPDrel610.dll");
        respelled.push_back(text);
    }
    // The library compares folder texts letter case aside: the copies' texts are the same to it
    // exactly when the machine's are.
    for (size_t i = 0; i < cases.size(); ++i) {
        for (size_t j = i + 1; j < cases.size(); ++j) {
            SCOPED_TRACE(std::string(cases[i].what) + " against " + cases[j].what);
            EXPECT_EQ(lstrcmpiW(respelled[i].c_str(), respelled[j].c_str()) == 0,
                      lstrcmpiW(cases[i].value.c_str(), cases[j].value.c_str()) == 0);
            EXPECT_NE(respelled[i], respelled[j]);
        }
    }
}

TEST(ScratchPaths, FoldersApartHaveCopiesApartAndShortOnesKeepTheirWholeText) {
    ScratchPaths paths(kBase);
    const std::wstring first = LongFolder(240);
    const std::wstring second = L"Z:\\browsers\\other\\" + first.substr(18);
    EXPECT_NE(paths.CopyOf(first), paths.CopyOf(second));
    EXPECT_EQ(paths.CopyOf(second).size(), FullPath(second).size());
    // Shorter than the scratch folder: below it, the whole text after the drive kept.
    const std::wstring shortValue = L"Z:\\b\\plugins";
    const std::wstring text = paths.Respell(shortValue, shortValue + L"\\");
    EXPECT_EQ(text.compare(0, kBase.size(), kBase), 0);
    EXPECT_EQ(text.substr(text.size() - 10), L"\\b\\plugins");
    EXPECT_EQ(paths.Unspell(L"folder " + text + L"\\: gone"), L"folder Z:\\b\\plugins\\: gone");
}

TEST(ScratchPaths, LongPathsTakeThePrefixTheWideCallsNeed) {
    const std::wstring longPath = LongFolder(300);
    EXPECT_EQ(LongPath(L"C:\\short\\"), L"C:\\short\\");
    EXPECT_EQ(LongPath(longPath), L"\\\\?\\" + longPath);
    EXPECT_EQ(LongPath(L"\\\\server\\share\\" + longPath.substr(3)),
              L"\\\\?\\UNC\\server\\share\\" + longPath.substr(3));
}

} // namespace
