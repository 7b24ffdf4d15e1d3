// The cost of loading cordreg.dll in a fresh process, against a trivial DLL with the same static
// C++ runtime.
#include "bench.h"

#include <cstdio>

namespace bench {

void RunLoad(int rounds) {
    const std::string probe = "\"" + ProgramFolder() + "bench_load_probe.exe\" \"";
    const std::string cordreg = probe + ProgramFolder() + "cordreg.dll\"";
    const std::string trivial = probe + ProgramFolder() + "bench_trivial.dll\"";
    DWORD loads[2] = {};
    std::vector<double> inProcess[2];
    // Each contender is a process that loads one library; the probe reports the load alone.
    const Samples samples = Interleave(
        {
            {"cordreg.dll", nullptr,
             [&] {
                 TimeProcess(cordreg, &loads[0]);
                 inProcess[0].push_back(loads[0]);
             }},
            {"trivial DLL", nullptr,
             [&] {
                 TimeProcess(trivial, &loads[1]);
                 inProcess[1].push_back(loads[1]);
             }},
        },
        rounds);
    std::printf("\nLoading in a fresh process (median of %d rounds)\n", rounds);
    std::printf("  %-44s %9.1f ms process, %7.1f ms LoadLibrary\n", "cordreg.dll",
                MedianMicros(samples, 0, 1000), Median(inProcess[0]) / 1000);
    std::printf("  %-44s %9.1f ms process, %7.1f ms LoadLibrary\n",
                "trivial DLL, static C++ runtime", MedianMicros(samples, 1, 1000),
                Median(inProcess[1]) / 1000);
    std::vector<double> process;
    std::vector<double> load;
    for (size_t r = 0; r < samples.size(); ++r) {
        process.push_back(samples[r][0].seconds / samples[r][1].seconds);
        load.push_back(inProcess[0][r] / inProcess[1][r]);
    }
    PrintRatio("load: cordreg.dll / trivial DLL (process)", process, "<= 1.3");
    PrintRatio("load: cordreg.dll / trivial DLL (LoadLibrary)", load, "");
}

} // namespace bench
