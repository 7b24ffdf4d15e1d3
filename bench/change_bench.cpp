// The journal's cost: Make and Unmake of Internet Explorer through the change layer with the
// journal (as the exports run them) against the same operations without it, in one run.
#include "iexplorer/iexplorer.h"
#include "module/module.h"
#include "settings/change.h"
#include "settings/predefined_roots.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace cordreg;

namespace {

constexpr int kRounds = 200;
constexpr int kRepeats = 3; // the fastest of three runs counts

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Microseconds per Make+Unmake pair, the fastest of the repeats.
template <typename Pair> double Time(Pair pair) {
    double best = 1e30;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double start = Now();
        for (int i = 0; i < kRounds; ++i) {
            if (!pair()) {
                std::fprintf(stderr, "a Make or Unmake failed\n");
                std::exit(1);
            }
        }
        best = std::min(best, (Now() - start) * 1e6 / kRounds);
    }
    return best;
}

} // namespace

int main() {
    // The scripts and texts come from the built library, as in cordreg.dll itself.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder(self);
    folder.resize(folder.rfind('\\') + 1);
    HMODULE library = LoadLibraryA((folder + "cordreg.dll").c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load cordreg.dll beside the benchmark\n");
        return 1;
    }
    static ObjectEntry table[] = {{}};
    static ModuleRecord record;
    ModuleRecord::Attach(&record, table, library);
    g_moduleHandle = library;
    g_moduleRecord = &record;

    // Its own tree, so that the prefix's registry stays as it was.
    const std::string tree =
        "Software\\CordregBench\\change-" + std::to_string(GetCurrentProcessId());
    if (MapPredefinedRoots(HKEY_CURRENT_USER, tree.c_str()) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot map the registry roots\n");
        return 1;
    }
    const double without = Time([] { return MakeIExplorerDefault() && UnmakeIExplorerDefault(); });
    const double with = Time([] {
        return change::RunChange([] { return MakeIExplorerDefault() ? 1 : 0; }) == 1 &&
               change::RunChange([] { return UnmakeIExplorerDefault() ? 1 : 0; }) == 1;
    });
    UnmapPredefinedRoots();
    RegDeleteTreeA(HKEY_CURRENT_USER, tree.c_str());

    std::printf("Make+Unmake of Internet Explorer, %d pairs, fastest of %d runs:\n", kRounds,
                kRepeats);
    std::printf("  without the journal  %8.1f us per pair\n", without);
    std::printf("  with the journal     %8.1f us per pair\n", with);
    std::printf("  ratio                %8.2f (goal at most 1.3)\n", with / without);
    return 0;
}
