// exports_fuzz.exe: a worker of the exports' campaign (`make fuzz`).
//   exports_fuzz --seed FIRST --count N [--limit-ms L]   hostile states FIRST... (see
//                                                         support/fuzz_worker.h)
//   exports_fuzz --calls N EXPORT                         N calls of one export in this process,
//                                                         heap and handles flat
//   exports_fuzz --list                                   the exports it calls
// With CORDREG_FUZZ_FAIL_ALLOCATIONS=P in the environment, each allocation of the library fails
// with a chance of P in 100 during the hostile states (the seed of each state draws them).
#include "export_campaign.h"
#include "support/fuzz_worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const std::string& name : campaign::ExportCampaign::ExportNames()) {
            std::printf("%s\n", name.c_str());
        }
        return testsupport::kFuzzPassed;
    }
    campaign::ExportCampaign exports;
    if (argc == 4 && std::strcmp(argv[1], "--calls") == 0) {
        const int calls = std::atoi(argv[2]);
        const std::string problems = exports.RepeatCalls(argv[3], calls);
        std::printf("exports_fuzz.exe: %d calls of %s, %s\n", calls, argv[3],
                    problems.empty() ? "flat" : problems.c_str());
        return problems.empty() ? testsupport::kFuzzPassed : testsupport::kFuzzFailed;
    }
    if (const char* percent = std::getenv("CORDREG_FUZZ_FAIL_ALLOCATIONS")) {
        exports.FailAllocations(static_cast<unsigned>(std::atoi(percent)));
    }
    return testsupport::RunFuzzWorker(argc, argv, "states",
                                      [&](unsigned seed) { return exports.RunState(seed); });
}
