// The journal campaign's short run (make fuzz runs 100,000 cases): mutated and hostile journals
// recovered through the export change nothing outside the library's key.
#include "change/journal_campaign.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JournalCampaign, DamagedAndHostileJournalsChangeNothingOutsideTheLibrarysKey) {
    changetest::JournalCampaign campaign;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        const std::string problem = campaign.RunCase(seed);
        EXPECT_EQ(problem, "") << "seed " << seed << " (rerun: journal_fuzz.exe --seed " << seed
                               << " --count 1)";
    }
}

} // namespace
