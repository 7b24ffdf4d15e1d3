// The library's string loading against user32's LoadStringA, once under the locale of each of the
// string table's eighteen languages and once under one it lacks: the same language as the loader
// picks for any resource, the same conversion to the locale's ANSI code page, the same cuts.
#include "common/ansi_text.h"
#include "support/loaded_module.h"
#include "support/translated_texts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using cordreg::LoadAnsiString;

namespace {

const UINT kIds[] = {103, 104, 105, 106, 0, 4000};
// The real buffer, and short ones that cut texts, double-byte ones among them.
const int kSizes[] = {128, 1, 2, 3, 5, 6, 7, 8, 13, 20, 40};

bool InTable(LANGID language) {
    return testsupport::FindTranslatedTexts(language) != nullptr;
}

class StringLoading : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = testsupport::ProgramFolder() + "cordreg.dll";
        module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    HMODULE module_ = nullptr;
};

// Every id and every buffer size gives user32's bytes and count, the byte after the buffer
// untouched as well.
TEST_F(StringLoading, GivesLoadStringAResults) {
    for (const UINT id : kIds) {
        for (const int size : kSizes) {
            SCOPED_TRACE(::testing::Message() << "id " << id << ", size " << size);
            std::string expected(static_cast<size_t>(size) + 1, '\x7f');
            std::string actual(static_cast<size_t>(size) + 1, '\x7f');
            const int expectedLength = LoadStringA(module_, id, expected.data(), size);
            const int actualLength = LoadAnsiString(module_, id, actual.data(), size);
            EXPECT_EQ(actualLength, expectedLength);
            EXPECT_EQ(actual, expected);
        }
    }
}

// The block the loader picks is the user's language, else its primary language, else English;
// the library's text is the one of that block.
TEST_F(StringLoading, FollowsTheLoadersLanguageChoice) {
    const LANGID user = GetUserDefaultUILanguage();
    const LANGID expected = InTable(user)                  ? user
                            : InTable(PRIMARYLANGID(user)) ? PRIMARYLANGID(user)
                                                           : LANGID{1033};
    SCOPED_TRACE(::testing::Message() << "user language " << user);
    const HRSRC block = FindResourceW(module_, MAKEINTRESOURCEW(103 / 16 + 1), MAKEINTRESOURCEW(6));
    ASSERT_EQ(block, FindResourceExW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(103 / 16 + 1),
                                     expected));
    // String 105 of that block, converted as the loader's own LoadStringA converts it.
    const auto* units = static_cast<const WCHAR*>(LockResource(LoadResource(module_, block)));
    for (int skip = 105 % 16; skip > 0; --skip) {
        units += *units + 1;
    }
    char converted[256] = "";
    WideCharToMultiByte(CP_ACP, 0, units + 1, *units, converted, sizeof(converted) - 1, nullptr,
                        nullptr);
    char menu[128];
    EXPECT_EQ(LoadAnsiString(module_, 105, menu, sizeof(menu)),
              static_cast<int>(std::strlen(converted)));
    EXPECT_STREQ(menu, converted);
}

TEST_F(StringLoading, NonPositiveSizeWritesNothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(LoadAnsiString(module_, 103, buffer, 0), 0);
    EXPECT_EQ(LoadAnsiString(module_, 103, buffer, -1), 0);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    EXPECT_EQ(LoadAnsiString(module_, 103, nullptr, 128), 0);
}

} // namespace
