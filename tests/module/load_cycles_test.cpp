// Loading and unloading cordreg.dll over and over keeps the host's heap, handles and TLS slots
// flat. CORDREG_LOAD_CYCLES sets the number of cycles (1,000 by default; `make load-cycles`
// runs 100,000).
#include "support/loaded_module.h"
#include "support/process_meters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace testsupport;

namespace {

// Absolute, not per cycle: the leak this guards against was 19 KB, two handles and a TLS slot
// for every cycle.
constexpr size_t kHeapSlack = 16 * 1024;

int CycleCount() {
    const char* text = std::getenv("CORDREG_LOAD_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : 1000;
}

::testing::AssertionResult Flat(const ProcessMeters& before, const ProcessMeters& after,
                                int cycles) {
    if (after.heapBytes <= before.heapBytes + kHeapSlack && after.handles <= before.handles &&
        after.freeTlsSlots >= before.freeTlsSlots) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "after " << cycles << " cycles: " << Describe(after)
                                         << "; before: " << Describe(before);
}

TEST(ProcessMeters, SeeDeliberateLeaks) {
    const ProcessMeters before = ReadProcessMeters();
    void* heapBlock = HeapAlloc(GetProcessHeap(), 0, 4096);
    void* crtBlock = std::malloc(19000); // the C runtime's heap, where the runtime's pool was
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD slot = TlsAlloc();
    const ProcessMeters leaking = ReadProcessMeters();
    HeapFree(GetProcessHeap(), 0, heapBlock);
    std::free(crtBlock);
    CloseHandle(event);
    TlsFree(slot);
    const ProcessMeters after = ReadProcessMeters();

    ASSERT_NE(heapBlock, nullptr);
    ASSERT_NE(crtBlock, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    EXPECT_GE(leaking.heapBytes, before.heapBytes + 4096 + 19000);
    EXPECT_EQ(leaking.handles, before.handles + 1);
    EXPECT_EQ(leaking.freeTlsSlots, before.freeTlsSlots - 1);
    EXPECT_TRUE(Flat(before, after, 0));
}

TEST(LoadCycles, CordregDllLeavesNothingBehind) {
    const std::string path = ProgramFolder() + "cordreg.dll";
    const int cycles = CycleCount();
    // The system DLLs cordreg.dll imports are held loaded across the cycles: a process that loads
    // and unloads Wine's advapi32 and version itself leaves about 360 bytes a cycle behind, with
    // or without cordreg.dll (a host always has them loaded: user32, gdi32 and ole32 hold them).
    const HMODULE advapi32 = LoadLibraryA("advapi32.dll");
    const HMODULE version = LoadLibraryA("version.dll");
    { LoadedModule warmUp(path); }
    const ProcessMeters before = ReadProcessMeters();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(module, nullptr) << "cycle " << cycle << ": error " << GetLastError();
        ASSERT_TRUE(FreeLibrary(module)) << "cycle " << cycle;
    }
    EXPECT_TRUE(Flat(before, ReadProcessMeters(), cycles));
    FreeLibrary(version);
    FreeLibrary(advapi32);
}

// A thread that runs the probe's export on request, alive across every unload: its per-thread
// runtime data must go with the DLL too.
class ProbeThread {
public:
    ProbeThread()
        : request_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
    ~ProbeThread() {
        Call(nullptr);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
        CloseHandle(request_);
    }
    ProbeThread(const ProbeThread&) = delete;
    ProbeThread& operator=(const ProbeThread&) = delete;

    using Probe = int(__cdecl*)(int);
    // The probe's answer on this thread; a null probe ends the thread.
    int Call(Probe probe) {
        probe_ = probe;
        SetEvent(request_);
        WaitForSingleObject(done_, INFINITE);
        return answer_;
    }

private:
    static DWORD WINAPI Run(void* self) {
        auto* thread = static_cast<ProbeThread*>(self);
        for (int call = 0;; ++call) {
            WaitForSingleObject(thread->request_, INFINITE);
            if (thread->probe_ == nullptr) {
                SetEvent(thread->done_);
                return 0;
            }
            thread->answer_ = thread->probe_(call);
            SetEvent(thread->done_);
        }
    }

    HANDLE request_;
    HANDLE done_;
    HANDLE thread_;
    Probe probe_ = nullptr;
    int answer_ = 0;
};

TEST(LoadCycles, ExceptionsOnTwoThreadsLeaveNothingBehind) {
    const std::string path = ProgramFolder() + "runtime_probe.dll";
    const int cycles = CycleCount();
    ProbeThread worker;
    {
        LoadedModule warmUp(path);
        ASSERT_EQ(worker.Call(warmUp.Get<ProbeThread::Probe>("ThrowAndCatch")), 1);
    }
    const ProcessMeters before = ReadProcessMeters();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(module, nullptr) << "cycle " << cycle << ": error " << GetLastError();
        auto probe = reinterpret_cast<ProbeThread::Probe>(
            reinterpret_cast<void*>(GetProcAddress(module, "ThrowAndCatch")));
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(probe(cycle), 1) << "cycle " << cycle;
        ASSERT_EQ(worker.Call(probe), 1) << "cycle " << cycle;
        ASSERT_TRUE(FreeLibrary(module)) << "cycle " << cycle;
    }
    EXPECT_TRUE(Flat(before, ReadProcessMeters(), cycles));
}

} // namespace
