// The ".tlb" file beside a module path and the help directory of a type library path.
#include "module/com_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace cordreg;

namespace {

constexpr HRESULT kTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

// A path of exactly length characters: folder, a backslash and a file name of 'n's, then the tail.
std::string PathOfLength(size_t length, const std::string& tail) {
    const std::string folder = "C:\\" + std::string(200, 'f');
    return folder + "\\" + std::string(length - folder.size() - 1 - tail.size(), 'n') + tail;
}

struct PathRow {
    const char* label;
    std::string modulePath;
    HRESULT result;
    std::string typeLibraryPath; // when the result is S_OK
};

void CheckRows(const PathRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const PathRow& row = rows[i];
        SCOPED_TRACE(row.label);
        ASSERT_LT(row.modulePath.size(), kModulePathSize);
        char buffer[kModulePathSize];
        std::memcpy(buffer, row.modulePath.c_str(), row.modulePath.size() + 1);
        EXPECT_EQ(TypeLibraryFilePath(buffer, sizeof(buffer)), row.result);
        EXPECT_EQ(std::string(buffer), row.result == S_OK ? row.typeLibraryPath : row.modulePath);
    }
}

TEST(TypeLibraryFilePath, ReplacesTheFileNamesExtensionOnly) {
    const PathRow rows[] = {
        {"extension", "C:\\x\\lib.dll", S_OK, "C:\\x\\lib.tlb"},
        {"last of two dots", "C:\\x\\lib.tar.dll", S_OK, "C:\\x\\lib.tar.tlb"},
        {"longer extension", "C:\\x\\lib.library", S_OK, "C:\\x\\lib.tlb"},
        {"no extension", "C:\\x\\lib", S_OK, "C:\\x\\lib.tlb"},
        // The '.' of a folder is not the module's extension: the file beside it is wanted.
        {"dot in folder only", "C:\\a.b\\lib", S_OK, "C:\\a.b\\lib.tlb"},
        {"dot in folder and file", "C:\\a.b\\lib.dll", S_OK, "C:\\a.b\\lib.tlb"},
        {"forward slash", "C:/a.b/lib", S_OK, "C:/a.b/lib.tlb"},
        {"drive colon", "C:lib", S_OK, "C:lib.tlb"},
        {"bare name", "lib", S_OK, "lib.tlb"},
        {"trailing dot", "C:\\x\\lib.", S_OK, "C:\\x\\lib.tlb"},
        {"name is an extension", "C:\\x\\.dll", S_OK, "C:\\x\\.tlb"},
        {"unc", "\\\\server\\share.x\\lib", S_OK, "\\\\server\\share.x\\lib.tlb"},
        {"empty", "", S_OK, ".tlb"},
    };
    CheckRows(rows, sizeof(rows) / sizeof(rows[0]));
}

// ".tlb" and the terminator must fit in the 260 characters that hold every path here.
TEST(TypeLibraryFilePath, RefusesAPathThatWouldNotFit) {
    const PathRow rows[] = {
        {"255 without extension", PathOfLength(255, ""), S_OK, PathOfLength(259, ".tlb")},
        {"256 without extension", PathOfLength(256, ""), kTooLong, ""},
        {"259 without extension", PathOfLength(259, ""), kTooLong, ""},
        {"259 ending in .dll", PathOfLength(259, ".dll"), S_OK, PathOfLength(259, ".tlb")},
        {"258 ending in .d", PathOfLength(258, ".d"), kTooLong, ""},
        {"257 ending in .d", PathOfLength(257, ".d"), S_OK, PathOfLength(259, ".tlb")},
        {"259 ending in .library", PathOfLength(259, ".library"), S_OK, PathOfLength(255, ".tlb")},
    };
    CheckRows(rows, sizeof(rows) / sizeof(rows[0]));
}

// In code page 932 the trail byte of a double-byte character may be 0x5C, the byte of '\'.
// Stepping byte by byte would take it for a separator and append ".tlb" to a file name that has
// an extension before it.
TEST(TypeLibraryFilePath, StepsOverDoubleByteCharacters) {
    if (GetACP() != 932) {
        GTEST_SKIP() << "needs the Japanese code page, runs under ja_JP";
    }
    const std::string so = "\x83\x5C"; // KATAKANA LETTER SO
    const PathRow rows[] = {
        {"trail byte after the dot", "C:\\x\\a." + so, S_OK, "C:\\x\\a.tlb"},
        {"trail byte in the folder", "C:\\x" + so + ".y\\lib", S_OK, "C:\\x" + so + ".y\\lib.tlb"},
        {"trail byte in the name", "C:\\x\\" + so + ".dll", S_OK, "C:\\x\\" + so + ".tlb"},
        {"name without extension", "C:\\x.y\\" + so, S_OK, "C:\\x.y\\" + so + ".tlb"},
    };
    CheckRows(rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(HelpDirectoryLength, EndsAfterTheLastSeparator) {
    const struct {
        const wchar_t* path;
        size_t length;
    } rows[] = {
        {L"C:\\x\\lib.tlb", 5},
        {L"C:/x/lib.tlb", 5},
        {L"C:\\x/y\\lib.tlb", 7},
        {L"C:lib.tlb", 2},
        {L"lib.tlb", 0},
        {L"", 0},
        {L"\\\\s\\share\\a.tlb", 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.path)));
        EXPECT_EQ(HelpDirectoryLength(row.path), row.length);
    }
}

} // namespace
