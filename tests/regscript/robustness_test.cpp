// Randomized robustness: generated and mutated scripts, fixed seeds, both modes, inside the
// sandbox. Every run must end in one of the engine's four results, release every key, delete
// no key that it does not name, and write nothing outside the sandbox.
#include "script_fuzz.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace regscripttest;

namespace {

// 6 shards of 350 scripts, each run in both modes, per locale.
constexpr int kScriptsPerShard = 350;
constexpr int kShards = 6;

class ScriptRobustnessTest : public ::testing::TestWithParam<int> {};

TEST_P(ScriptRobustnessTest, GeneratedAndMutatedScripts) {
    const unsigned seed = 0xC0DE0000u + static_cast<unsigned>(GetParam());
    ScriptGenerator generator(seed);
    const std::vector<std::string> libraryScripts = LibraryScripts();
    ASSERT_EQ(libraryScripts.size(), 2u) << "scripts 101 and 102 of cordreg.dll";
    const std::set<std::string> realBefore = RealRootNames();
    {
        ScriptCampaign campaign;
        int failures = 0;
        for (int i = 0; i < kScriptsPerShard && failures < 5; ++i) {
            const std::string script = generator.Next(libraryScripts);
            const std::string problems = campaign.Run(script);
            if (!problems.empty()) {
                ++failures;
                ADD_FAILURE() << "seed " << std::hex << seed << std::dec << " script " << i << ": "
                              << problems << "\n"
                              << Printable(script);
            }
        }
    }
    EXPECT_EQ(RealRootNames(), realBefore) << "a write went past the sandbox";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScriptRobustnessTest, ::testing::Range(0, kShards));

} // namespace
