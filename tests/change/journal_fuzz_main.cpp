// journal_fuzz.exe: a worker of the journal campaign (`make fuzz`):
//   journal_fuzz --seed FIRST --count N [--limit-ms L]   (see support/fuzz_worker.h)
#include "change/journal_campaign.h"
#include "support/fuzz_worker.h"

int main(int argc, char** argv) {
    changetest::JournalCampaign campaign;
    return testsupport::RunFuzzWorker(argc, argv, "journals",
                                      [&](unsigned seed) { return campaign.RunCase(seed); });
}
