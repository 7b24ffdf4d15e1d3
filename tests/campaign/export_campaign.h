// The exports' campaign: hostile registry and file states from a seed, every plain and COM export
// called by name through the built cordreg.dll, and what each may answer and must leave alone.
// Shared by the campaign test (a short run in `make test`) and the fuzz worker (`make fuzz`).
#pragma once

#include "support/loaded_module.h"

#include <string>
#include <vector>

namespace campaign {

class ExportCampaign {
public:
    ExportCampaign();

    // Builds the state of seed in a fresh registry sandbox and temporary folder, with the current
    // folder a scratch folder of its own, and calls every export in an order from the seed.
    // Empty when every answer was allowed, every handle the library obtained was closed, and the
    // marker key, the marker files and the current folder are as they were; else what was not.
    std::string RunState(unsigned seed);
    // From now on RunState fails each allocation of the library with a chance of percent in 100,
    // drawn from the state's seed: every answer must still be one the export may give, and
    // nothing may be left open or behind.
    void FailAllocations(unsigned percent) { failAllocations_ = percent; }

    // Calls one export calls times on a fixed state (after a first round that loads what stays
    // loaded) and compares heap bytes and handles before and after. Empty when they stayed flat.
    std::string RepeatCalls(const std::string& exportName, int calls);

    // The exports RunState and RepeatCalls call.
    static std::vector<std::string> ExportNames();

private:
    testsupport::LoadedModule library_;
    unsigned failAllocations_ = 0;
};

} // namespace campaign
