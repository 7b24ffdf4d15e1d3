// cordreg's benchmark: the script engine, DeleteSubtree, the Internet Explorer round trip and the
// library's load, each against the least the registry needs or a trivial peer.
#include "bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int keys = 10000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0) {
            keys = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    if (keys <= 0 || rounds <= 0 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: cordreg_bench [--keys N] [--rounds R]\n");
        return 2;
    }
    std::printf("cordreg benchmark: interleaved rounds (A, B, A, B ...), ratios per round, their "
                "median and min\n");
    bench::RunEngine(keys, rounds);
    bench::RunDeleteSubtree(keys, rounds);
    bench::RunIExplorer(rounds * 4);
    bench::RunLoad(rounds * 4);
    return 0;
}
