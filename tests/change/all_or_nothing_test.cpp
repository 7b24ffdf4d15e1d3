// Every state-changing export, from each start state: counted, then failed at each of its changing
// calls in turn. A failed call leaves the registry and the folders byte for byte as they were.
#include "change/change_cases.h"
#include "support/fault_injection.h"
#include "support/handle_audit.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testsupport;
using namespace changetest;

namespace {

struct CaseRun {
    bool succeeded = false;
    int calls = 0;
    std::vector<std::string> names;
    std::string before;
    std::string after;
};

// Arranges the case on a fresh machine and calls it once, with the k-th changing call failing
// (k = 0: none), every handle accounted for.
CaseRun RunCase(const ChangeCase& c, int k) {
    CaseRun run;
    Machine machine;
    c.arrange(machine);
    CaseLibrary library(c, machine);
    if (library.module() == nullptr) {
        return run;
    }
    run.before = machine.Image();
    {
        HandleAudit audit(library.module());
        {
            FaultInjection faults(library.module(),
                                  k == 0 ? FaultInjection::Mode::Count : FaultInjection::Mode::Fail,
                                  k);
            run.succeeded = library.Call();
            run.calls = faults.Calls();
            run.names = faults.Names();
        }
        EXPECT_TRUE(audit.Balanced());
    }
    run.after = machine.Image();
    return run;
}

class AllOrNothing : public ::testing::TestWithParam<size_t> {};

TEST_P(AllOrNothing, EveryFailedCallLeavesTheStartState) {
    const ChangeCase& c = ChangeCases()[GetParam()];
    SCOPED_TRACE(std::string(c.exportName) + ", " + c.state);
    const CaseRun counted = RunCase(c, 0);
    ASSERT_GT(counted.calls, 0) << "the call changes nothing";
    if (!counted.succeeded) {
        EXPECT_EQ(Difference(counted.before, counted.after), "")
            << "a call that fails of itself changes nothing";
    }
    std::printf("[ changes  ] %s, %s: N = %d\n", c.exportName, c.state, counted.calls);
    for (int k = 1; k <= counted.calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(counted.calls) +
                     " fails: " + counted.names[k - 1]);
        const CaseRun failed = RunCase(c, k);
        EXPECT_FALSE(failed.succeeded);
        EXPECT_EQ(Difference(failed.before, failed.after), "");
        if (HasFailure()) {
            return; // one k's failure says it; the rest would repeat it
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, AllOrNothing, ::testing::Range<size_t>(0, ChangeCases().size()),
                         ChangeCaseName);

} // namespace
