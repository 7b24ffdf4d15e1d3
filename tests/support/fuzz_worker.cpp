// Seeds, watchdog, crash report and tally of a fuzz worker.
#include "support/fuzz_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

// Runs a range of seeded cases one after another and turns each way a case can end into a printed
// line and an exit code. The main loop publishes the current seed and start time in globals; the
// watchdog thread and the crash filter read them to name the case. A stack overflow has its own
// path: its text is composed before the case starts and only written out by a vectored handler.
// The rerun command must be built before any of these can report.
constexpr DWORD kDefaultLimitMs = 20000;

// What the watchdog and the crash filter report: the case running now.
volatile LONG g_currentSeed = 0;
// Set only while runCase is executing, so the watchdog ignores the time between cases.
volatile LONG g_caseRunning = 0;
volatile LONG g_caseStarted = 0; // tick count
DWORD g_limitMs = kDefaultLimitMs;
char g_rerun[512];
// The report of a stack overflow in the case running now, written before it starts: the crash
// filter below needs more stack than an overflow leaves.
char g_overflowReport[700];
DWORD g_overflowLength = 0;

void PrintRerun(unsigned seed) {
    std::printf("  rerun: %s --seed %u --count 1\n", g_rerun, seed);
    std::fflush(stdout);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    const unsigned seed = static_cast<unsigned>(g_currentSeed);
    std::printf("CRASHED seed %u: exception %08lx at %p\n", seed,
                info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    PrintRerun(seed);
    // Ends the process here so that the exit code is the worker's own; the return below only
    // satisfies the signature.
    TerminateProcess(GetCurrentProcess(), kFuzzCrashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Vectored handlers run before the frame-based ones, still on the overflowed stack, within the
// reserve SetThreadStackGuarantee keeps for them: only WriteFile and TerminateProcess run here.
LONG WINAPI ReportStackOverflow(EXCEPTION_POINTERS* info) {
    // A vectored handler sees every exception first, also those that a catch block will handle, so
    // anything but an overflow is passed on.
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), g_overflowReport, g_overflowLength, &written,
              nullptr);
    TerminateProcess(GetCurrentProcess(), kFuzzCrashed);
    return EXCEPTION_CONTINUE_SEARCH;
}

void PrepareOverflowReport(unsigned seed) {
    const int length = std::snprintf(g_overflowReport, sizeof(g_overflowReport),
                                     "CRASHED seed %u: stack overflow\n  rerun: %s --seed %u "
                                     "--count 1\n",
                                     seed, g_rerun, seed);
    // snprintf returns the length it wanted, not what fitted: a wish for 750 is cut to 699, the
    // buffer less its terminator, and an error (negative) gives 0.
    g_overflowLength =
        length > 0 ? static_cast<DWORD>(std::min<size_t>(length, sizeof(g_overflowReport) - 1)) : 0;
}

DWORD WINAPI Watch(void*) {
    for (;;) {
        // Polls ten times a second, so a hang is reported up to about 100 ms after its limit.
        Sleep(100);
        const DWORD started = static_cast<DWORD>(g_caseStarted);
        // Unsigned subtraction survives the wrap of the tick count: a start of 0xFFFFFFF0 and a
        // present of 0x10 give 32 ms.
        const LONG elapsed = static_cast<LONG>(GetTickCount() - started);
        if (g_caseRunning != 0 && elapsed > static_cast<LONG>(g_limitMs)) {
            const unsigned seed = static_cast<unsigned>(g_currentSeed);
            std::printf("HUNG seed %u: still running after %lu ms\n", seed, g_limitMs);
            PrintRerun(seed);
            TerminateProcess(GetCurrentProcess(), kFuzzHung);
        }
    }
}

// The command line that reruns a case: the locale, the runner script and this program.
void DescribeRerun(const char* program) {
    // A case may depend on the locale, so the rerun line repeats LC_ALL when it is set and leaves
    // it out otherwise.
    const char* locale = std::getenv("LC_ALL");
    std::snprintf(g_rerun, sizeof(g_rerun), "%s%s%sbuild/wine-run.sh build/bin/%s",
                  locale != nullptr ? "LC_ALL=" : "", locale != nullptr ? locale : "",
                  locale != nullptr ? " " : "", program);
}

bool ParseNumber(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 0);
    // Refuses text without digits (end has not moved) and trailing characters such as "12x". Base
    // 0 accepts 0x10 as 16 and reads 010 as 8.
    return end != text && *end == '\0';
}

} // namespace

int RunFuzzWorker(int argc, char** argv, const char* unit,
                  const std::function<std::string(unsigned seed)>& runCase) {
    const char* name = std::strrchr(argv[0], '\\');
    name = name != nullptr ? name + 1 : argv[0];
    unsigned long first = 1;
    unsigned long count = 1;
    unsigned long limit = kDefaultLimitMs;
    for (int i = 1; i < argc; ++i) {
        unsigned long* target = std::strcmp(argv[i], "--seed") == 0       ? &first
                                : std::strcmp(argv[i], "--count") == 0    ? &count
                                : std::strcmp(argv[i], "--limit-ms") == 0 ? &limit
                                                                          : nullptr;
        // The order of the tests matters: ++i runs only once the option is known and a value
        // follows it, so argv is not read past its end.
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[++i], target)) {
            std::fprintf(stderr, "usage: %s --seed FIRST --count N [--limit-ms L]\n", name);
            return kFuzzUsage;
        }
    }
    DescribeRerun(name);
    g_limitMs = static_cast<DWORD>(limit);
    SetUnhandledExceptionFilter(ReportCrash);
    ULONG guarantee = 64 * 1024;
    // Applies to the calling thread, which is the one that runs the cases.
    SetThreadStackGuarantee(&guarantee);
    AddVectoredExceptionHandler(1, ReportStackOverflow);
    HANDLE watchdog = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
    if (watchdog == nullptr) {
        std::fprintf(stderr, "%s: cannot start the watchdog (%lu)\n", name, GetLastError());
        return kFuzzUsage;
    }
    // Closing the handle does not stop the thread; it watches until the process ends.
    CloseHandle(watchdog);

    unsigned long failures = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned seed = static_cast<unsigned>(first + i);
        InterlockedExchange(&g_currentSeed, static_cast<LONG>(seed));
        // The overflow report goes out through WriteFile, past stdio's buffer, so text still
        // buffered would be lost or out of order.
        std::fflush(stdout); // what the report of an overflow follows
        PrepareOverflowReport(seed);
        InterlockedExchange(&g_caseStarted, static_cast<LONG>(GetTickCount()));
        InterlockedExchange(&g_caseRunning, 1);
        const std::string problem = runCase(seed);
        // Lowered before the result is reported, so that printing is not charged to the case.
        InterlockedExchange(&g_caseRunning, 0);
        if (!problem.empty()) {
            ++failures;
            std::printf("FAILED seed %u: %s\n", seed, problem.c_str());
            PrintRerun(seed);
        }
    }
    std::printf("%s: %lu %s from seed %lu, %lu failed\n", name, count, unit, first, failures);
    std::fflush(stdout);
    return failures == 0 ? kFuzzPassed : kFuzzFailed;
}

} // namespace testsupport
