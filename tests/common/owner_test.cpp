// The owner family: one handle held, closed exactly once, with the vocabulary every kind shares.
#include "common/owner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace cordreg;

namespace {

// A handle that records its closes; -1 is its invalid value.
struct Recorded {
    // Shared by all owners of this kind, since Close is static and knows nothing of its owner.
    // Handles are appended in the order they close, so a test compares the whole sequence and a
    // second close shows up as an extra entry.
    static std::vector<int> closed;
    // Runs inside Close, after the handle is recorded; null means no hook. It is a plain function
    // pointer, so a lambda assigned to it can't capture.
    static void (*onClose)();
    using Handle = int;
    static Handle Invalid() noexcept { return -1; }
    // Any negative value is invalid, not just the -1 that Invalid returns; 0 is a handle that gets
    // closed.
    static bool IsValid(Handle handle) noexcept { return handle >= 0; }
    static void Close(Handle handle) noexcept {
        closed.push_back(handle);
        if (onClose != nullptr) {
            onClose();
        }
    }
};
std::vector<int> Recorded::closed;
void (*Recorded::onClose)() = nullptr;
using Held = Owner<Recorded>;

class OwnerTest : public ::testing::Test {
protected:
    // The log and the hook are static and outlive a test. A hook left set would run at closes in a
    // later test and read locals that no longer exist.
    void SetUp() override {
        Recorded::closed.clear();
        Recorded::onClose = nullptr;
    }
};

TEST_F(OwnerTest, ClosesWhatItHoldsOnceWhenItGoes) {
    {
        // Declared first, so it goes last: if it closed its invalid value, the log would read 7,
        // -1.
        Held empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.Get(), -1);
        Held held(7);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(Recorded::closed, std::vector<int>{7}) << "the empty owner closes nothing";
}

TEST_F(OwnerTest, ResetPutAndReleaseCloseOnlyWhatTheyReplace) {
    Held held(1);
    held.Reset(2);
    EXPECT_EQ(Recorded::closed, std::vector<int>{1});
    *held.Put() = 3;
    EXPECT_EQ(Recorded::closed, (std::vector<int>{1, 2})) << "Put closes what was held first";
    // Release hands 3 back without closing it and leaves the owner empty, so the Reset(4) that
    // follows has nothing to close and 3 stays out of the log.
    EXPECT_EQ(held.Release(), 3);
    EXPECT_FALSE(held);
    held.Reset(4);
    held.Reset();
    EXPECT_FALSE(held);
    EXPECT_EQ(Recorded::closed, (std::vector<int>{1, 2, 4})) << "what was released stays open";
}

TEST_F(OwnerTest, AMoveHandsTheHandleOverAndClosesTheTargetsOwn) {
    Held source(1);
    Held target(2);
    // The target's own 2 is closed, while 1 changes hands unclosed. The source must end up empty,
    // or both destructors would close 1.
    target = std::move(source);
    EXPECT_FALSE(source);
    EXPECT_EQ(target.Get(), 1);
    EXPECT_EQ(Recorded::closed, std::vector<int>{2});
    // Through the alias, source and target are one object. An assignment that closed the target's
    // handle before taking the source's would close 1 here and lose it.
    Held& alias = target;
    target = std::move(alias);
    EXPECT_EQ(target.Get(), 1) << "a move onto itself keeps the handle";
    Held moved(std::move(target));
    EXPECT_EQ(moved.Get(), 1);
    EXPECT_EQ(Recorded::closed, std::vector<int>{2});
}

// At namespace scope so that the hook, which can't capture, can reach the owner under test.
Held* g_closing = nullptr;

TEST_F(OwnerTest, ACloseThatCallsBackFindsTheOwnerEmpty) {
    Held held(5);
    g_closing = &held;
    bool emptyDuringClose = false;
    // A static pointer can be used in a lambda without capturing it; the local flag it points to
    // can't.
    static bool* seen;
    seen = &emptyDuringClose;
    // Called while Reset(5 to empty) is still running. The owner must already read as empty at
    // this point, so that code reached from a close can't close 5 a second time.
    Recorded::onClose = [] { *seen = !*g_closing; };
    held.Reset();
    EXPECT_TRUE(emptyDuringClose);
    EXPECT_EQ(Recorded::closed, std::vector<int>{5});
}

// The kinds whose invalid value is not null are not closed when they hold it.
TEST(OwnerKinds, InvalidValuesAreTheKindsOwn) {
    EXPECT_FALSE(UniqueFile(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueFind(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueKernelObject(nullptr));
    EXPECT_FALSE(UniqueApartment(RPC_E_CHANGED_MODE)) << "a failed CoInitialize is not balanced";
    // Asked of the traits and not of an owner: an owner holding S_FALSE would, on going, leave an
    // apartment this test never entered.
    EXPECT_TRUE(owner_detail::ApartmentTraits::IsValid(S_FALSE)) << "an apartment entered again is";
    EXPECT_FALSE(UniqueVariant());
}

TEST(OwnerKinds, KernelObjectsAreClosed) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    { UniqueKernelObject owner(event); }
    DWORD flags = 0;
    // The query fails on a closed handle, which is how the close is seen from outside.
    EXPECT_FALSE(GetHandleInformation(event, &flags));
}

// Whether another thread can take the mutex and enter the section.
struct Probe {
    HANDLE mutex;
    CRITICAL_SECTION* section;
    bool mutexFree = false;
    bool sectionFree = false;
};

DWORD WINAPI ProbeFromAnotherThread(void* context) {
    Probe& probe = *static_cast<Probe*>(context);
    // The zero timeout makes this a question, not a wait. It has to come from another thread
    // because a mutex and a critical section both let their holder in again.
    probe.mutexFree = WaitForSingleObject(probe.mutex, 0) == WAIT_OBJECT_0;
    // What the probe took is given back on the same thread. A mutex left held would be abandoned
    // when the thread ends, and a later wait would answer WAIT_ABANDONED, which counts as not free
    // here.
    if (probe.mutexFree) {
        ReleaseMutex(probe.mutex);
    }
    probe.sectionFree = TryEnterCriticalSection(probe.section) != FALSE;
    if (probe.sectionFree) {
        LeaveCriticalSection(probe.section);
    }
    return 0;
}

void RunProbe(Probe& probe) {
    HANDLE thread = CreateThread(nullptr, 0, ProbeFromAnotherThread, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread writes into the caller's Probe, so it must have ended before the flags are read.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Held by this thread: another can take them only once the owners have gone.
TEST(OwnerKinds, AnOwnedMutexAndAnEnteredSectionAreLeft) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    Probe held{mutex, &section};
    {
        // Both owners adopt what this thread already holds. If either acquired it again, one hold
        // would remain after the scope and the second probe would find it taken.
        UniqueMutexOwnership ownership(mutex);
        UniqueSectionLock lock(&section);
        RunProbe(held);
    }
    Probe left{mutex, &section};
    RunProbe(left);
    EXPECT_FALSE(held.mutexFree);
    EXPECT_FALSE(held.sectionFree);
    EXPECT_TRUE(left.mutexFree);
    EXPECT_TRUE(left.sectionFree);
    DeleteCriticalSection(&section);
    CloseHandle(mutex);
}

TEST(OwnerKinds, ALevelIsLeftWithItsScope) {
    int depth = 1;
    {
        // The caller raises the level and the owner lowers it: 1 becomes 2 here and is 1 again
        // after the scope.
        ++depth;
        UniqueLevel level(&depth);
        EXPECT_EQ(depth, 2);
    }
    EXPECT_EQ(depth, 1);
}

} // namespace
