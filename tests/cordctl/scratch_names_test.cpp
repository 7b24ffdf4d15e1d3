// The names a plan's clean-up of stale scratch copies removes: only what a plan makes,
// "<pid>-<tick>"; any other name below the scratch parent key (which every process of the user
// may write) could turn into a path outside the temporary folder.
#include "plan/overlay.h"

#include <gtest/gtest.h>

namespace {

TEST(ScratchNames, OnlyAPidAndATickAreAPlansScratchName) {
    struct Row {
        const wchar_t* name;
        bool scratch;
    };
    const Row rows[] = {
        {L"1234-56789", true},
        {L"4294967295-4294967295", true},
        {L"0-0", true},
        {L"", false},
        {L"-", false},
        {L"12-", false},
        {L"-12", false},
        {L"1234", false},
        {L"12-34-56", false},
        {L"12345678901-1", false},
        {L"4000000000-/../../Windows", false},
        {L"12-..", false},
        {L"12-34\\..\\..", false},
        {L"12-3 4", false},
        {L"12-\x0663", false}, // an Arabic-Indic digit: wcstoul's locale may read it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
        EXPECT_EQ(cordctl::IsScratchName(row.name), row.scratch);
    }
}

} // namespace
