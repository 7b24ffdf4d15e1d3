// The journal's cost: Make and Unmake of Internet Explorer as the exports run them (one change
// each, with the lock and the journal) against the same operations outside a change, in
// interleaved rounds, with the calls each makes counted and timed at this program's import table
// (the operations and the journal are linked into it), so that it shows where the time goes.
#include "bench.h"

#include "iexplorer/iexplorer.h"
#include "module/module.h"
#include "change/change.h"
#include "registry/predefined_roots.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace cordreg;

namespace {

// The calls counted, by what they are for. Each registry call, each key name and each call on
// the journal's file or lock below is one request to the wineserver under Wine, except WriteFile
// and SetEndOfFile on a file whose descriptor Wine keeps (a system call, no request),
// GetFileAttributesW (a stat) and FlushFileBuffers (an fsync); GetFileSecurityW is three (open,
// query, close), and RegFlushKey one that writes nothing to disk in Wine 8.
enum Group { kChanging, kOtherRegistry, kKeyName, kJournal, kGroups };
const char* const kGroupNames[kGroups] = {
    "changing registry calls",
    "other registry calls (reads, opens, closes)",
    "key names (NtQueryKey, NtOpenKey)",
    "journal: file, lock, trust, flush",
};
struct Counted {
    const char* dll;
    const char* name;
    Group group;
};
const Counted kCounted[] = {
    {"advapi32.dll", "RegCreateKeyExA", kChanging},
    {"advapi32.dll", "RegSetValueExA", kChanging},
    {"advapi32.dll", "RegDeleteValueA", kChanging},
    {"advapi32.dll", "RegDeleteKeyA", kChanging},
    {"advapi32.dll", "RegOpenKeyExA", kOtherRegistry},
    {"advapi32.dll", "RegOpenKeyExW", kOtherRegistry},
    {"advapi32.dll", "RegCloseKey", kOtherRegistry},
    {"advapi32.dll", "RegQueryValueExA", kOtherRegistry},
    {"advapi32.dll", "RegQueryValueExW", kOtherRegistry},
    {"advapi32.dll", "RegQueryInfoKeyA", kOtherRegistry},
    {"advapi32.dll", "RegQueryInfoKeyW", kOtherRegistry},
    {"advapi32.dll", "RegEnumKeyExA", kOtherRegistry},
    {"advapi32.dll", "RegEnumKeyExW", kOtherRegistry},
    {"advapi32.dll", "RegEnumValueA", kOtherRegistry},
    {"advapi32.dll", "RegEnumValueW", kOtherRegistry},
    {"ntdll.dll", "NtQueryKey", kKeyName},
    {"ntdll.dll", "NtOpenKey", kKeyName},
    {"kernel32.dll", "CreateMutexW", kJournal},
    {"kernel32.dll", "WaitForSingleObject", kJournal},
    {"kernel32.dll", "ReleaseMutex", kJournal},
    {"kernel32.dll", "CloseHandle", kJournal},
    {"kernel32.dll", "GetFileAttributesW", kJournal},
    {"kernel32.dll", "CreateDirectoryW", kJournal},
    {"kernel32.dll", "CreateFileW", kJournal},
    {"kernel32.dll", "WriteFile", kJournal},
    {"kernel32.dll", "SetEndOfFile", kJournal},
    {"kernel32.dll", "SetFileInformationByHandle", kJournal},
    {"kernel32.dll", "DeleteFileW", kJournal},
    {"kernel32.dll", "SetFilePointerEx", kJournal},
    {"kernel32.dll", "FlushFileBuffers", kJournal},
    {"advapi32.dll", "GetFileSecurityW", kJournal},
    {"advapi32.dll", "GetSecurityInfo", kJournal},
    {"advapi32.dll", "RegFlushKey", kJournal},
};
constexpr size_t kCountedSize = sizeof(kCounted) / sizeof(kCounted[0]);
bench::TimedCalls g_calls[kCountedSize] = {};

// While it lives, the calls of kCounted that this program makes are counted and timed.
class CallCounter {
public:
    CallCounter() {
        const HMODULE self = GetModuleHandleA(nullptr);
        for (size_t i = 0; i < kCountedSize; ++i) {
            void* target = reinterpret_cast<void*>(
                GetProcAddress(GetModuleHandleA(kCounted[i].dll), kCounted[i].name));
            void* thunk = target != nullptr ? bench::TimingThunk(&g_calls[i], target) : nullptr;
            if (thunk == nullptr) {
                continue;
            }
            auto patch = std::make_unique<testsupport::ImportPatch>(self, kCounted[i].dll,
                                                                    kCounted[i].name, thunk);
            if (patch->patched()) {
                patches_.push_back(std::move(patch));
            }
        }
    }

    struct Totals {
        long group[kGroups] = {};
        long calls[kCountedSize] = {};
        LONGLONG ticks[kCountedSize] = {};
    };
    static Totals Now() {
        Totals totals;
        for (size_t i = 0; i < kCountedSize; ++i) {
            totals.calls[i] = g_calls[i].calls;
            totals.ticks[i] = g_calls[i].ticks;
            totals.group[kCounted[i].group] += g_calls[i].calls;
        }
        return totals;
    }

private:
    std::vector<std::unique_ptr<testsupport::ImportPatch>> patches_;
};

CallCounter::Totals Difference(const CallCounter::Totals& after,
                               const CallCounter::Totals& before) {
    CallCounter::Totals d;
    for (size_t g = 0; g < kGroups; ++g) {
        d.group[g] = after.group[g] - before.group[g];
    }
    for (size_t i = 0; i < kCountedSize; ++i) {
        d.calls[i] = after.calls[i] - before.calls[i];
        d.ticks[i] = after.ticks[i] - before.ticks[i];
    }
    return d;
}

bool PairWithout() {
    return MakeIExplorerDefault() && UnmakeIExplorerDefault();
}

// What a change costs before and after its records: the lock, the journal file, the commit.
bool PairOfEmptyChanges() {
    return change::RunChange([] { return true; }) && change::RunChange([] { return true; });
}

bool PairWith() {
    return change::RunChange(MakeIExplorerDefault) && change::RunChange(UnmakeIExplorerDefault);
}

void Add(CallCounter::Totals* sum, const CallCounter::Totals& more) {
    for (size_t g = 0; g < kGroups; ++g) {
        sum->group[g] += more.group[g];
    }
    for (size_t i = 0; i < kCountedSize; ++i) {
        sum->calls[i] += more.calls[i];
        sum->ticks[i] += more.ticks[i];
    }
}

// The calls of one pair, counted and timed on its own.
CallCounter::Totals CountPair(bool (*pair)()) {
    const CallCounter::Totals before = CallCounter::Now();
    if (!pair()) {
        std::fprintf(stderr, "a Make or Unmake failed\n");
        std::exit(1);
    }
    return Difference(CallCounter::Now(), before);
}

// The calls of one pair each, and the time spent in them over pairs pairs of each (timed).
void PrintCalls(const CallCounter::Totals& without, const CallCounter::Totals& with,
                const CallCounter::Totals (&timed)[2], int pairs) {
    std::printf("  calls per Make+Unmake pair          without     with    extra\n");
    long totalWithout = 0;
    long totalWith = 0;
    for (size_t g = 0; g < kGroups; ++g) {
        std::printf("  %-44s %5ld %8ld %8ld\n", kGroupNames[g], without.group[g], with.group[g],
                    with.group[g] - without.group[g]);
        totalWithout += without.group[g];
        totalWith += with.group[g];
    }
    std::printf("  %-44s %5ld %8ld %8ld\n", "all", totalWithout, totalWith,
                totalWith - totalWithout);
    const long changes = with.group[kChanging];
    if (changes > 0) {
        std::printf("  extra calls per changing call: %.2f (%ld changing calls, two changes)\n",
                    static_cast<double>(totalWith - totalWithout) / static_cast<double>(changes),
                    changes);
    }
    std::printf("  by function, with the journal: calls, extra over without; time in them per pair"
                " (mean of %d pairs each), extra:\n",
                pairs);
    double inCalls[2] = {};
    for (size_t i = 0; i < kCountedSize; ++i) {
        const double micros[2] = {bench::TicksToMicros(timed[0].ticks[i]) / pairs,
                                  bench::TicksToMicros(timed[1].ticks[i]) / pairs};
        inCalls[0] += micros[0];
        inCalls[1] += micros[1];
        if (with.calls[i] != 0 || without.calls[i] != 0) {
            std::printf("    %-28s %5ld %+6ld %9.1f us %+9.1f us\n", kCounted[i].name,
                        with.calls[i], with.calls[i] - without.calls[i], micros[1],
                        micros[1] - micros[0]);
        }
    }
    std::printf(
        "  time in these calls per pair: %.1f us without, %.1f us with (%+.1f us); the rest "
        "of a pair's time is the library's own work between them\n",
        inCalls[0], inCalls[1], inCalls[1] - inCalls[0]);
}

// For a wineserver trace (WINEDEBUG=+server): one pair each, between named events that the trace
// shows (create_event), so that the requests of each can be counted.
void TracePairs() {
    auto mark = [](const wchar_t* name) { CloseHandle(CreateEventW(nullptr, FALSE, FALSE, name)); };
    mark(L"change-bench-without");
    PairWithout();
    mark(L"change-bench-with");
    PairWith();
    mark(L"change-bench-empty");
    PairOfEmptyChanges();
    mark(L"change-bench-end");
}

int Usage(FILE* out, int code) {
    std::fprintf(out,
                 "usage: change_bench [--rounds R] [--pairs P] [--trace]\n"
                 "Times Make+Unmake of Internet Explorer with the change journal against\n"
                 "without it: R interleaved rounds (default 11) of P pairs each (default 20),\n"
                 "the ratio of each round, their median and min, the calls of one pair, and\n"
                 "the time spent in each kind of call over P pairs of each.\n"
                 "--trace runs one pair each between the events change-bench-without,\n"
                 "change-bench-with, change-bench-empty (two changes that change nothing)\n"
                 "and change-bench-end, for a trace (WINEDEBUG=+server).\n");
    return code;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    int pairs = 20;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            return Usage(stdout, 0);
        }
        if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
            continue;
        }
        int* target = std::strcmp(argv[i], "--rounds") == 0  ? &rounds
                      : std::strcmp(argv[i], "--pairs") == 0 ? &pairs
                                                             : nullptr;
        if (target == nullptr || i + 1 >= argc || (*target = std::atoi(argv[++i])) <= 0) {
            return Usage(stderr, 2);
        }
    }

    // The scripts and texts come from the built library, as in cordreg.dll itself.
    const HMODULE library = LoadLibraryA((bench::ProgramFolder() + "cordreg.dll").c_str());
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
    auto times = [&](bool (*pair)()) {
        return [pair, pairs] {
            for (int i = 0; i < pairs; ++i) {
                if (!pair()) {
                    std::fprintf(stderr, "a Make or Unmake failed\n");
                    std::exit(1);
                }
            }
        };
    };
    PairWithout(); // the first Make of the tree creates what later pairs find
    if (trace) {
        TracePairs();
        UnmapPredefinedRoots();
        RegDeleteTreeA(HKEY_CURRENT_USER, tree.c_str());
        return 0;
    }
    const bench::Samples samples =
        bench::Interleave({{"without the journal", nullptr, times(PairWithout)},
                           {"with the journal", nullptr, times(PairWith)},
                           {"two changes that change nothing", nullptr, times(PairOfEmptyChanges)}},
                          rounds);
    CallCounter::Totals without;
    CallCounter::Totals with;
    CallCounter::Totals timed[2];
    {
        const CallCounter counter;
        without = CountPair(PairWithout);
        with = CountPair(PairWith);
        for (int i = 0; i < pairs; ++i) {
            Add(&timed[0], CountPair(PairWithout));
            Add(&timed[1], CountPair(PairWith));
        }
    }
    UnmapPredefinedRoots();
    RegDeleteTreeA(HKEY_CURRENT_USER, tree.c_str());

    std::printf("\nMake+Unmake of Internet Explorer, with the change journal and without "
                "(%d interleaved rounds of %d pairs):\n",
                rounds, pairs);
    std::printf("  without the journal  %8.1f us per pair (median)\n",
                bench::MedianMicros(samples, 0, pairs));
    std::printf("  with the journal     %8.1f us per pair (median)\n",
                bench::MedianMicros(samples, 1, pairs));
    std::printf("  two changes that change nothing  %8.1f us (median): the part of the journal's "
                "cost that does not depend on what the changes record\n",
                bench::MedianMicros(samples, 2, pairs));
    std::vector<double> ratios;
    for (const auto& round : samples) {
        ratios.push_back(round[1].seconds / round[0].seconds);
    }
    bench::PrintRatio("journal cost: with / without (time)", ratios, "<= 1.3");
    PrintCalls(without, with, timed, pairs);
    return 0;
}
