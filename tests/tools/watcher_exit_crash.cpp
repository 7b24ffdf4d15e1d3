// Shows a fault of Wine 8's i386 signal handling with GoogleTest alone (no project code): the
// SCOPED_TRACE starts GoogleTest's thread-exit watcher, the test ends at once, and the main
// thread's NtTerminateProcess meets the watcher still in its start-up server call. Under load,
// about 7 in 10,000 runs then die of SIGSEGV in the Unix process (exit 139, nothing on stderr).
// Linked with GoogleTest's own main on purpose; the project's tests use
// tests/support/test_main.cpp, which waits for the watcher to start (0 in 20,000). Run it with
// watcher-exit-crash.sh.
#include <gtest/gtest.h>

TEST(WatcherExit, EndsRightAfterTheFirstTrace) {
    SCOPED_TRACE("starts the watcher thread");
}
