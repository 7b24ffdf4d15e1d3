// The short run of the exports' campaign: hostile states through every export by name, and
// repeated calls of each export with heap and handles flat (`make fuzz` runs the long one).
#include "export_campaign.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportCampaign, HostileStatesGetOnlyAllowedAnswersAndLeaveMarkersAlone) {
    campaign::ExportCampaign exports;
    int failures = 0;
    for (unsigned seed = 0xE0000000u; seed < 0xE0000000u + 40 && failures < 5; ++seed) {
        const std::string problems = exports.RunState(seed);
        if (!problems.empty()) {
            ++failures;
            ADD_FAILURE() << "state " << seed << ": " << problems
                          << "\n  rerun: build/wine-run.sh build/bin/exports_fuzz.exe --seed "
                          << seed << " --count 1";
        }
    }
}

TEST(ExportCampaign, RepeatedCallsKeepHeapAndHandlesFlat) {
    campaign::ExportCampaign exports;
    for (const std::string& name : campaign::ExportCampaign::ExportNames()) {
        EXPECT_EQ(exports.RepeatCalls(name, 200), "");
    }
}

} // namespace
