// The main of every test program: GoogleTest's thread-exit watcher is started, and has started,
// before the first test runs.
//
// GoogleTest on Windows starts a watcher thread the first time a thread uses one of its
// thread-locals (the first SCOPED_TRACE, skip or failure). A test that ends within a millisecond
// of that makes the main thread call NtTerminateProcess while the new thread is still in its
// start-up server call, and Wine's i386 signal handling then kills the Unix process (SIGSEGV,
// nothing on stderr). tests/tools/watcher_exit_crash.cpp shows it without any project code.
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Set by the TLS callback once a thread started after Arm() reaches DLL_THREAD_ATTACH, which
// the loader runs after the thread's start-up server call and before its start routine.
HANDLE g_threadStarted = nullptr;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    HANDLE started = __atomic_load_n(&g_threadStarted, __ATOMIC_ACQUIRE);
    if (reason == DLL_THREAD_ATTACH && started != nullptr) {
        SetEvent(started);
    }
}

// Generous against a loaded machine; past it the tests run anyway, as they would have before.
constexpr DWORD kWatcherStartLimitMs = 60 * 1000;

// Armed before GoogleTest is initialised, so that a watcher started by the initialisation counts.
HANDLE Arm() {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started == nullptr) {
        std::fprintf(stderr, "test main: CreateEvent failed (%lu)\n", GetLastError());
        return nullptr;
    }
    __atomic_store_n(&g_threadStarted, started, __ATOMIC_RELEASE);
    return started;
}

void StartWatcherThread(HANDLE started) {
    if (started == nullptr) {
        return;
    }
    {
        // The first use of the trace stack on this thread starts the watcher.
        SCOPED_TRACE("");
    }
    if (WaitForSingleObject(started, kWatcherStartLimitMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "test main: GoogleTest's watcher thread did not start in %lu ms\n",
                     kWatcherStartLimitMs);
    }
    __atomic_store_n(&g_threadStarted, static_cast<HANDLE>(nullptr), __ATOMIC_RELEASE);
    CloseHandle(started);
}

} // namespace

// The image's TLS directory (mingw's tlssup) runs every pointer between .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK cordreg_test_thread_callback = OnThreadEvent;

int main(int argc, char** argv) {
    HANDLE started = Arm();
    testing::InitGoogleMock(&argc, argv);
    StartWatcherThread(started);
    return RUN_ALL_TESTS();
}
