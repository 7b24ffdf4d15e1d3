// cordreg's benchmark: the script engine, DeleteSubtree, the Internet Explorer round trip and the
// library's load, each against the least the registry needs or a trivial peer.
#include "bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Goes to stdout with exit code 0 for --help or -h, and to stderr with exit code 2 when the
// arguments cannot be used.
constexpr char kUsage[] =
    "usage: cordreg_bench [--keys N] [--rounds R] [--only engine|subtree|ie|load] [--trace]\n"
    "  --keys N    keys of the script and of DeleteSubtree's tree (default 10000)\n"
    "  --rounds R  interleaved rounds (default 5; the Internet Explorer round trip and the load\n"
    "              run 4 x R)\n"
    "  --only P    run one phase only\n"
    "  --trace     print every registry call of one Make and one Unmake of Internet Explorer\n";

// The phases by name, run in this order.
struct Phase {
    const char* name;
    // One signature for every phase lets lambdas without captures sit in one table; each passes on
    // just the arguments its phase takes.
    void (*run)(int keys, int rounds, bool trace);
};
// The multiplier is applied here, after parsing: --rounds 5 means 5 rounds for engine and subtree
// but 20 for ie and load.
const Phase kPhases[] = {
    {"engine", [](int keys, int rounds, bool) { bench::RunEngine(keys, rounds); }},
    {"subtree", [](int keys, int rounds, bool) { bench::RunDeleteSubtree(keys, rounds); }},
    {"ie", [](int, int rounds, bool trace) { bench::RunIExplorer(rounds * 4, trace); }},
    {"load", [](int, int rounds, bool) { bench::RunLoad(rounds * 4); }},
};

} // namespace

int main(int argc, char** argv) {
    int keys = 10000;
    int rounds = 5;
    const char* only = nullptr;
    bool trace = false;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i) {
        // An option that needs a value but stands last matches none of the value branches, falls
        // through to the final else and gets the usage text.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--keys") == 0 && hasValue) {
            keys = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s", kUsage);
            return 0;
        } else {
            usable = false;
        }
    }
    // Starting as true without --only also keeps strcmp below from being handed the null pointer.
    bool known = only == nullptr;
    for (const Phase& phase : kPhases) {
        known = known || std::strcmp(phase.name, only) == 0;
    }
    // atoi gives 0 for text that is not a number, so "--keys abc" is turned down here together
    // with zero and negative counts.
    if (!usable || !known || keys <= 0 || rounds <= 0) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::printf("cordreg benchmark: interleaved rounds (A, B, A, B ...), ratios per round, their "
                "median and min\n");
    for (const Phase& phase : kPhases) {
        if (only == nullptr || std::strcmp(phase.name, only) == 0) {
            phase.run(keys, rounds, trace);
        }
    }
    return 0;
}
