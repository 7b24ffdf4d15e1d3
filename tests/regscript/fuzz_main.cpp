// regscript_fuzz.exe: a worker of the script campaign (`make fuzz`). Case S is one script from
// seed S (generated, generated and mutated, or script 101 or 102 of cordreg.dll mutated), run in
// both modes in this worker's own registry sandbox; see support/fuzz_worker.h for the options.
#include "script_fuzz.h"
#include "support/fuzz_worker.h"

int main(int argc, char** argv) {
    using namespace regscripttest;
    const std::vector<std::string> libraryScripts = LibraryScripts();
    if (libraryScripts.size() != 2) {
        std::printf("regscript_fuzz: scripts 101 and 102 of cordreg.dll cannot be read\n");
        return testsupport::kFuzzUsage;
    }
    ScriptCampaign campaign;
    return testsupport::RunFuzzWorker(argc, argv, "scripts", [&](unsigned seed) {
        ScriptGenerator generator(seed);
        const std::string script = generator.Next(libraryScripts);
        const std::string problems = campaign.Run(script);
        return problems.empty() ? problems : problems + "\n  " + Printable(script);
    });
}
