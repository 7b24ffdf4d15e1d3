// The benchmark's measuring: interleaved rounds, registry requests counted through a module's
// import table, and the figures printed from them.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/import_patch.h"

namespace bench {

double Now();

// Code that adds one to *counter and jumps to target: what an import slot is pointed at to count
// the calls through it. Null when the pool of these is used up.
void* CountingThunk(volatile LONG* counter, void* target);

// The calls through a timing thunk: how many, and the ticks of QueryPerformanceCounter from each
// call's entry to its return (the thunk's own two readings of the counter included).
struct TimedCalls {
    LONG calls;
    LONGLONG ticks;
    LONGLONG start;
    void* returnTo;
};
// Code that counts and times each call through it into *timed and passes it on to target, a
// stdcall or cdecl function: what an import slot is pointed at to time the calls through it.
// For calls of one thread that do not come back through the same thunk before they return; the
// last error stays as target left it. Null when the pool of these is used up.
void* TimingThunk(TimedCalls* timed, void* target);
double TicksToMicros(LONGLONG ticks);

// While it lives, every registry call that module makes through its import table of advapi32 is
// counted (a thunk per imported function adds one to a shared count and jumps on). A call made
// inside the system libraries (RegDeleteTreeA's own walk) is one call here.
class RequestCounter {
public:
    explicit RequestCounter(HMODULE module);
    ~RequestCounter();
    RequestCounter(const RequestCounter&) = delete;
    RequestCounter& operator=(const RequestCounter&) = delete;

    static long Count();

private:
    std::vector<std::unique_ptr<testsupport::ImportPatch>> patches_;
};

// One thing timed: prepare runs untimed before each work, work is timed and its registry calls
// counted (when it makes any through a counted module).
struct Contender {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> work;
};

struct Sample {
    double seconds;
    long requests;
};

// rounds x contenders, each round running every contender once in order (A, B, A, B ...), so
// that a drift of the machine's load falls on all of them alike.
using Samples = std::vector<std::vector<Sample>>;
Samples Interleave(const std::vector<Contender>& contenders, int rounds);

double Median(std::vector<double> values);
double Min(const std::vector<double>& values);

// Median time of contender i in microseconds per unit, and its median requests per unit.
double MedianMicros(const Samples& samples, size_t i, double units);
double MedianRequests(const Samples& samples, size_t i, double units);

// The per-round ratios of f(round) and their min and median, printed with the goal (goal <= 0:
// no goal). Returns the median.
double PrintRatio(const char* what, const std::vector<double>& perRound, const char* goal);

// The phases of the benchmark.
void RunEngine(int keys, int rounds);
void RunDeleteSubtree(int keys, int rounds);
// trace: every registry call of one Make and one Unmake printed, with its key and result.
void RunIExplorer(int rounds, bool trace);
void RunLoad(int rounds);

// Runs command (a program in the system folder or a full path) with its output discarded;
// the time from its start to its exit, and its exit code into *exitCode when not null.
double TimeProcess(const std::string& command, DWORD* exitCode = nullptr);
std::string ProgramFolder();

} // namespace bench
