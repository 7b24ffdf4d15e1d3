// Every state-changing export from each start state, the query and the COM entry points, with the
// k-th allocation of the library failing, for k = 1, 2, ... until a run makes fewer than k: each
// such run answers its failure value, leaves the registry and the folders as they were, holds no
// handle and no block it allocated, and the process goes on to the next k. One machine and one
// load of the library serve every k of a case: a run that changed nothing starts the next.
#include "change/change_cases.h"
#include "change/journal.h"
#include "change/records.h"
#include "support/allocation_faults.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using namespace testsupport;
using namespace changetest;

namespace {

struct Run {
    bool answered = false; // the call answered success
    int allocations = 0;
    std::string failed; // the function whose allocation failed
    size_t held = 0;    // blocks the run allocated and did not release
};

Run RunFailingAt(HMODULE module, int k, const std::function<bool()>& call) {
    Run run;
    HandleAudit audit(module);
    {
        AllocationFaults faults(module, AllocationFaults::Mode::FailAt, static_cast<unsigned>(k));
        run.answered = call();
        run.allocations = faults.Calls();
        run.failed = faults.Name(k);
        run.held = faults.Outstanding();
    }
    EXPECT_TRUE(audit.Balanced()) << "allocation " << k << " (" << run.failed << ") failed";
    return run;
}

// What a case runs on, made again when a run changed it.
struct Subject {
    std::function<HMODULE()> module;
    std::function<bool()> call;
    std::function<std::string()> image;
    std::function<void()> renew; // back to the start state
};

// Runs the call with allocation k = 1, 2, ... failing until a run asks for fewer than k, and
// returns that run's N. A run that fails leaves the start state; one that goes through without
// that memory (the change layer does without its cache of key names) has done all of it: a call
// without failures after it changes nothing more. A failed call whose undo ran out of memory
// itself leaves its journal, and RecoverUnfinishedChange then brings back the start state. Blocks a
// failed run keeps are the runtime's one-time ones (a thread's exception globals, its exit table)
// only when the same run again keeps none.
int FailEveryAllocation(const Subject& subject) {
    std::string before = subject.image();
    for (int k = 1;; ++k) {
        Run run = RunFailingAt(subject.module(), k, subject.call);
        if (run.allocations < k) {
            return run.allocations;
        }
        SCOPED_TRACE("allocation " + std::to_string(k) + " (" + run.failed + ") fails");
        if (run.answered) {
            const std::string done = subject.image();
            subject.call(); // an Unmake with nothing left to do answers 0
            EXPECT_EQ(Difference(done, subject.image()), "") << "the call did part of its work";
            subject.renew();
            before = subject.image();
        } else {
            // An undo that ran out of memory itself leaves its journal, which the next change
            // (or RecoverUnfinishedChange) finishes before anything else.
            if (HasUnfinishedChange()) {
                const auto recover = reinterpret_cast<int(__cdecl*)()>(reinterpret_cast<void*>(
                    GetProcAddress(subject.module(), "RecoverUnfinishedChange")));
                EXPECT_EQ(recover(), 1) << "the journal of the failed call is undone";
            }
            EXPECT_EQ(Difference(before, subject.image()), "");
            if (run.held != 0) {
                run = RunFailingAt(subject.module(), k, subject.call);
                EXPECT_FALSE(run.answered);
                EXPECT_EQ(run.held, 0u) << "blocks left behind by the failed call";
            }
        }
        if (::testing::Test::HasFailure()) {
            return run.allocations; // one k's failure says it; the rest would repeat it
        }
    }
}

// IClassFactory's interface id, and a class the library does not serve.
const GUID kClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kNoClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class AllocationFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(AllocationFailure, EveryFailedAllocationLeavesTheStartState) {
    const ChangeCase& c = ChangeCases()[GetParam()];
    SCOPED_TRACE(std::string(c.exportName) + ", " + c.state);
    std::unique_ptr<Machine> machine;
    std::unique_ptr<CaseLibrary> library;
    Subject subject;
    subject.renew = [&] {
        library.reset();
        machine.reset(); // one sandbox at a time: a second one would map the roots anew
        machine = std::make_unique<Machine>();
        c.arrange(*machine);
        library = std::make_unique<CaseLibrary>(c, *machine);
    };
    subject.module = [&] { return library->module(); };
    subject.call = [&] { return library->Call(); };
    subject.image = [&] { return machine->Image(); };
    subject.renew();
    ASSERT_NE(library->module(), nullptr);
    const int n = FailEveryAllocation(subject);
    std::printf("[ allocs   ] %s, %s: N = %d\n", c.exportName, c.state, n);
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure,
                         ::testing::Range<size_t>(0, ChangeCases().size()), ChangeCaseName);

// The query and the COM entry points that change nothing, in the state where the query answers
// yes: without its memory each answers its failure value.
TEST(AllocationFailureQueries, EachAnswersItsFailureValue) {
    const ChangeCase* made = nullptr;
    for (const ChangeCase& c : ChangeCases()) {
        if (std::string(c.exportName) == "UnmakeJava2Netscape6Default") {
            made = &c; // its start state: Netscape 6 made to use this release
        }
    }
    ASSERT_NE(made, nullptr);
    Machine machine;
    made->arrange(machine);
    CaseLibrary library(*made, machine);
    const HMODULE module = library.module();
    ASSERT_NE(module, nullptr);
    using Query = int(__cdecl*)();
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(WINAPI*)();
    const auto isDefault = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(module, "IsJava2Netscape6Default")));
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(isDefault != nullptr && getClassObject != nullptr && canUnloadNow != nullptr);
    ASSERT_EQ(isDefault(), 1);
    const struct {
        const char* name;
        std::function<bool()> call; // true: the answer of success
    } kCalls[] = {
        {"IsJava2Netscape6Default", [&] { return isDefault() == 1; }},
        {"DllGetClassObject",
         [&] {
             void* out = nullptr;
             const HRESULT result = getClassObject(kNoClass, kClassFactory, &out);
             return SUCCEEDED(result) || out != nullptr;
         }},
        {"DllCanUnloadNow", [&] { return canUnloadNow() != S_OK; }},
    };
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.name);
        Subject subject;
        subject.module = [&] { return module; };
        subject.call = c.call;
        subject.image = [&] { return machine.Image(); };
        subject.renew = [] { ADD_FAILURE() << "a query changed the machine"; };
        const int n = FailEveryAllocation(subject);
        std::printf("[ allocs   ] %s: N = %d\n", c.name, n);
    }
}

// A journal left by an earlier process that claims more than memory holds (a record of 600 MB in
// a file of 900 MB, as a full disk or a hostile user leaves it): a change answers 0, changes
// nothing, and the process lives on. What then becomes of that journal is the journal's to say.
TEST(HugeJournal, AChangeAnswersZeroAndTheProcessLives) {
    Machine machine;
    cordreg::change::JournalPlace place;
    ASSERT_TRUE(cordreg::change::FindJournalPlace(&place));
    std::string header;
    {
        cordreg::change::Journal journal;
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(cordreg::change::ReadWholeFile(place.file, &header, nullptr));
        journal.Commit(0);
    }
    ASSERT_FALSE(header.empty());
    {
        HANDLE file = CreateFileW(place.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const uint32_t length = 600u << 20;
        header.append(reinterpret_cast<const char*>(&length), sizeof(length));
        DWORD written = 0;
        EXPECT_TRUE(
            WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = 900LL << 20; // the rest is a hole: no disk is used
        EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }
    const std::string before = machine.Image();
    {
        LoadedModule library;
        const auto show = library.Get<int(__cdecl*)(int)>("ShowSysTray");
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show(1), 0);
    }
    EXPECT_EQ(Difference(before, machine.Image()), "");
    // The journal as planted, or set aside beside it ("<name>.<time>.damaged"): 900 MB each.
    DeleteFileW(place.file.c_str());
    const std::wstring stem = place.file.substr(0, place.file.rfind(L'.'));
    const std::wstring folder = place.file.substr(0, place.file.rfind(L'\\') + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((stem + L".*.damaged").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((folder + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

} // namespace
