// Interleaved rounds, request counting and the printing of figures.
#include "bench.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace bench {
namespace {

// Every registry function the library, the engine or a baseline may call.
const char* const kRegistryFunctions[] = {
    "RegOpenKeyExA",     "RegOpenKeyExW",     "RegCreateKeyExA", "RegCreateKeyExW",
    "RegCloseKey",       "RegSetValueExA",    "RegSetValueExW",  "RegQueryValueExA",
    "RegQueryValueExW",  "RegDeleteValueA",   "RegDeleteValueW", "RegDeleteKeyA",
    "RegDeleteKeyW",     "RegDeleteKeyExA",   "RegDeleteTreeA",  "RegEnumKeyExA",
    "RegEnumKeyExW",     "RegEnumValueA",     "RegEnumValueW",   "RegQueryInfoKeyA",
    "RegQueryInfoKeyW",  "RegGetValueA",      "RegSetKeyValueA", "RegFlushKey",
    "RegGetKeySecurity", "RegSetKeySecurity", "RegCopyTreeA",    "RegSaveKeyA",
};
constexpr size_t kFunctionCount = sizeof(kRegistryFunctions) / sizeof(kRegistryFunctions[0]);

// Shared by the thunks of every RequestCounter and not reset, so a figure is the difference of two
// readings.
volatile LONG g_requests = 0;

// lock inc dword [counter]; jmp dword [target]
struct Thunk {
    // CountingThunk fills 13 of these bytes: 7 for the locked increment and 6 for the jump.
    BYTE code[16];
    // The generated jump reads its destination from this field by absolute address, so a thunk
    // cannot be moved or copied once written.
    void* target;
};
constexpr size_t kThunkPool = 4096;

// The generated code passes timed in ecx, which is where __fastcall expects the first argument;
// another calling convention here would break TimingThunk. The last error is put back so that the
// timing leaves no trace in it.
void __fastcall EnterTimed(TimedCalls* timed) {
    const DWORD error = GetLastError();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // There is one start and one returnTo per TimedCalls, so calls timed through the same object
    // must not nest or overlap on two threads.
    timed->start = now.QuadPart;
    timed->calls++;
    SetLastError(error);
}

// Runs between the target's return and the caller's next instruction, so the last error the target
// set has to survive the clock reading for the caller to see it.
void __fastcall LeaveTimed(TimedCalls* timed) {
    const DWORD error = GetLastError();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    timed->ticks += now.QuadPart - timed->start;
    SetLastError(error);
}

struct TimingCode {
    // TimingThunk writes 44 of these bytes; an instruction added there has to fit in the remaining
    // 4.
    BYTE code[48];
    void* target;
};
constexpr size_t kTimingPool = 256;

// Moves the caller's pointer past what it wrote, so successive calls lay instructions end to end.
// It does not check the room left in the code array.
void Put(BYTE*& at, std::initializer_list<BYTE> bytes) {
    for (BYTE b : bytes) {
        *at++ = b;
    }
}

void PutAddress(BYTE*& at, const void* address) {
    // The generated code is 32-bit x86, with addresses of four bytes. memcpy is used because an
    // address can land on an unaligned position, such as right after three opcode bytes.
    const DWORD value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(address));
    std::memcpy(at, &value, 4);
    at += 4;
}

// The next unused one of count thunks of kind Code, in executable memory, leading to target;
// null when all are used.
template <typename Code, size_t count> Code* NextThunk(void* target) {
    // Each combination of Code and count has its own static pool and index. The pool is allocated
    // on the first call and not released here, so thunks handed out stay callable; if the
    // allocation fails, later calls return null as well.
    static Code* const pool = static_cast<Code*>(VirtualAlloc(
        nullptr, sizeof(Code) * count, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    static size_t used = 0;
    if (pool == nullptr || used == count) {
        return nullptr;
    }
    pool[used].target = target;
    return &pool[used++];
}

} // namespace

// Ends in a jump, not a call, so stack and argument registers reach the target untouched and it
// returns straight to the original caller. That makes the thunk independent of the target's
// argument count. The lock prefix keeps increments from several threads from being lost. Returns
// null when the pool has no thunk left.
void* CountingThunk(volatile LONG* counter, void* target) {
    Thunk* const thunk = NextThunk<Thunk, kThunkPool>(target);
    if (thunk == nullptr) {
        return nullptr;
    }
    BYTE* at = thunk->code;
    Put(at, {0xF0, 0xFF, 0x05}); // lock inc dword [counter]
    PutAddress(at, const_cast<LONG*>(counter));
    Put(at, {0xFF, 0x25}); // jmp [target]
    PutAddress(at, &thunk->target);
    // The bytes were written as data, so the instruction cache is flushed before anyone executes
    // them.
    FlushInstructionCache(GetCurrentProcess(), thunk->code, sizeof(thunk->code));
    return thunk->code;
}

// Calls the target between EnterTimed and LeaveTimed. Only eax is kept across LeaveTimed, so a
// 64-bit result in edx:eax would lose its upper half, and ecx and edx are not preserved on the way
// in, so the target must take its arguments on the stack.
void* TimingThunk(TimedCalls* timed, void* target) {
    TimingCode* const thunk = NextThunk<TimingCode, kTimingPool>(target);
    if (thunk == nullptr) {
        return nullptr;
    }
    BYTE* at = thunk->code;
    // With the return address off the stack, the call below pushes its own in the same place, and
    // the target finds its arguments where it expects them.
    Put(at, {0x58}); // pop eax: the caller's return address
    Put(at, {0xA3}); // mov [timed->returnTo], eax
    PutAddress(at, &timed->returnTo);
    Put(at, {0xB9}); // mov ecx, timed
    PutAddress(at, timed);
    Put(at, {0xB8}); // mov eax, EnterTimed
    PutAddress(at, reinterpret_cast<void*>(&EnterTimed));
    Put(at, {0xFF, 0xD0}); // call eax
    Put(at, {0xFF, 0x15}); // call [target]: with the caller's arguments, which it takes off
    PutAddress(at, &thunk->target);
    Put(at, {0x50}); // push eax: its result
    Put(at, {0xB9}); // mov ecx, timed
    PutAddress(at, timed);
    Put(at, {0xB8}); // mov eax, LeaveTimed
    PutAddress(at, reinterpret_cast<void*>(&LeaveTimed));
    Put(at, {0xFF, 0xD0}); // call eax
    Put(at, {0x58});       // pop eax
    // Stands in for the ret that is no longer possible, since the return address was taken off the
    // stack at the start.
    Put(at, {0xFF, 0x25}); // jmp [timed->returnTo]
    PutAddress(at, &timed->returnTo);
    FlushInstructionCache(GetCurrentProcess(), thunk->code, sizeof(thunk->code));
    return thunk->code;
}

double TicksToMicros(LONGLONG ticks) {
    // The frequency is fixed while the system runs, so it is queried once. At 10,000,000 ticks per
    // second, 25,000 ticks come to 2,500 microseconds.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(ticks) * 1e6 / frequency;
}

// Seconds from an arbitrary starting point; only differences between two calls mean anything.
double Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return TicksToMicros(counter.QuadPart) / 1e6;
}

// Points the module's advapi32 imports at counting thunks. Each construction takes up to 28 thunks
// from the pool, including those for functions the module does not import; once the pool is empty,
// further names are skipped and go uncounted.
RequestCounter::RequestCounter(HMODULE module) {
    const HMODULE advapi32 = GetModuleHandleA("advapi32.dll");
    for (size_t i = 0; i < kFunctionCount; ++i) {
        // Null for a name this system's advapi32 does not export; such a name is passed over.
        void* target = reinterpret_cast<void*>(GetProcAddress(advapi32, kRegistryFunctions[i]));
        void* thunk = target != nullptr ? CountingThunk(&g_requests, target) : nullptr;
        if (thunk == nullptr) {
            continue;
        }
        auto patch = std::make_unique<testsupport::ImportPatch>(module, "advapi32.dll",
                                                                kRegistryFunctions[i], thunk);
        if (patch->patched()) {
            patches_.push_back(std::move(patch));
        }
    }
}

RequestCounter::~RequestCounter() = default;

// The running total for the whole process, not for one counter object, which is why Interleave
// subtracts a reading taken beforehand.
long RequestCounter::Count() {
    return g_requests;
}

// Returns samples[round][contender], with contenders in the order given. Running them in turn
// within a round exposes both sides of a ratio to much the same machine load.
Samples Interleave(const std::vector<Contender>& contenders, int rounds) {
    Samples samples(static_cast<size_t>(rounds));
    for (auto& round : samples) {
        for (const Contender& contender : contenders) {
            if (contender.prepare) {
                contender.prepare();
            }
            // Read after prepare, so that the requests and time of the preparation stay out of the
            // sample.
            const long before = RequestCounter::Count();
            const double start = Now();
            contender.work();
            const double seconds = Now() - start;
            round.push_back({seconds, RequestCounter::Count() - before});
        }
    }
    return samples;
}

// Takes a copy because it sorts. 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5; an empty list gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Divides by units, so the same function yields microseconds per key or, with 1000, milliseconds:
// 0.002 s is 2000 microseconds, and 2000 / 1000 = 2.
double MedianMicros(const Samples& samples, size_t i, double units) {
    std::vector<double> values;
    for (const auto& round : samples) {
        values.push_back(round[i].seconds * 1e6 / units);
    }
    return Median(values);
}

double MedianRequests(const Samples& samples, size_t i, double units) {
    std::vector<double> values;
    for (const auto& round : samples) {
        values.push_back(static_cast<double>(round[i].requests) / units);
    }
    return Median(values);
}

// Expects one ratio per round and takes their median, which is not the same as the ratio of two
// medians. An empty goal prints no goal, but the pointer must not be null.
double PrintRatio(const char* what, const std::vector<double>& perRound, const char* goal) {
    const double median = Median(perRound);
    std::printf("  ratio %-52s median %5.2f  min %5.2f%s%s\n", what, median, Min(perRound),
                goal[0] != '\0' ? "  goal " : "", goal);
    return median;
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // Keeps the trailing backslash so that callers can append a file name directly: C:\b\x.exe
    // gives C:\b\.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

double TimeProcess(const std::string& command, DWORD* exitCode) {
    // TRUE makes the NUL handle inheritable; together with TRUE for handle inheritance in
    // CreateProcessA it lets the child write its output there.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE null =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a pointer to writable text, and command is const.
    std::string line = command;
    const double start = Now();
    // On failure the result is 0 and exitCode keeps whatever it held before.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("cannot run %s: %lu\n", command.c_str(), GetLastError());
        CloseHandle(null);
        return 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const double elapsed = Now() - start;
    if (exitCode != nullptr) {
        // For the load probe this is the measurement itself: it exits with the microseconds
        // LoadLibrary took.
        GetExitCodeProcess(process.hProcess, exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(null);
    return elapsed;
}

} // namespace bench
