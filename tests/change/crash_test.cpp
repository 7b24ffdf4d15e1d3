// A process that dies in the middle of a change: a child ends itself at the k-th changing call of
// an export (TerminateProcess), and the next state-changing export, or the recovery export, puts
// the machine back as it was before. And an undo that cannot finish keeps its journal.
#include "change/change_cases.h"
#include "support/loaded_module.h"
#include "support/fault_injection.h"
#include "support/key_access.h"
#include "support/machine_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace testsupport;
using namespace changetest;

namespace {

constexpr char kChildVariable[] = "CORDREG_CRASH_CHILD";

// The child: joins the parent's sandbox and calls the case's export with the k-th changing call
// ending the process. Runs before main, when the variable names a case.
struct CrashChild {
    CrashChild() {
        std::string request;
        if (!ReadChildRequest(kChildVariable, &request)) {
            return;
        }
        const char* spec = request.c_str();
        char* rest = nullptr;
        const size_t index = std::strtoul(spec, &rest, 10);
        const int k = static_cast<int>(std::strtol(rest + 1, &rest, 10));
        const std::string sandbox = rest + 1;
        {
            RegistrySandbox joined(sandbox);
            const ChangeCase& c = ChangeCases()[index];
            HMODULE module = LoadLibraryA((ProgramFolder() + "cordreg.dll").c_str());
            FaultInjection crash(module, FaultInjection::Mode::Crash, k);
            if (c.entry == Entry::Plain) {
                reinterpret_cast<int(__cdecl*)()>(
                    reinterpret_cast<void*>(GetProcAddress(module, c.exportName)))();
            } else {
                reinterpret_cast<int(__cdecl*)(int)>(reinterpret_cast<void*>(
                    GetProcAddress(module, "ShowSysTray")))(c.entry == Entry::ShowTray ? 1 : 0);
            }
        }
        ExitProcess(0); // k was past the last call
    }
} g_child;

// Runs the child for case index with the k-th call ending it; its exit code.
DWORD CrashAt(size_t index, int k, const Machine& machine) {
    const std::string spec =
        std::to_string(index) + " " + std::to_string(k) + " " + machine.sandboxPath();
    return FinishChild(StartChild(kChildVariable, spec), 120000);
}

int CountCalls(const ChangeCase& c) {
    Machine machine;
    c.arrange(machine);
    CaseLibrary library(c, machine);
    FaultInjection count(library.module());
    library.Call();
    return count.Calls();
}

class Crash : public ::testing::TestWithParam<size_t> {};

TEST_P(Crash, TheNextChangeOrTheRecoveryRestoresTheStartState) {
    const ChangeCase& c = ChangeCases()[GetParam()];
    SCOPED_TRACE(std::string(c.exportName) + ", " + c.state);
    const int calls = CountCalls(c);
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("the process ends at call " + std::to_string(k) + " of " +
                     std::to_string(calls));
        Machine machine;
        c.arrange(machine);
        const std::string before = machine.Image();
        ASSERT_EQ(CrashAt(GetParam(), k, machine), FaultInjection::kCrashExit);
        ASSERT_TRUE(HasUnfinishedChange());
        LoadedModule library;
        if (k % 2 == 1) {
            EXPECT_EQ(library.Call("RecoverUnfinishedChange"), 1);
        } else {
            // The same export again, failing at its own first change: it undoes the unfinished
            // change before it starts, then its own.
            CaseLibrary again(c, machine);
            FaultInjection fail(again.module(), FaultInjection::Mode::Fail, 1);
            EXPECT_FALSE(again.Call());
        }
        EXPECT_FALSE(HasUnfinishedChange());
        EXPECT_EQ(machine.Image(), before);
        if (HasFailure()) {
            return;
        }
    }
}

std::vector<size_t> CrashCases() {
    // One start state per export, the first of the table; the COM entry points make a single
    // call into OLE Automation, which a crash cannot cut in two.
    std::vector<size_t> picked;
    std::string last;
    for (size_t i = 0; i < ChangeCases().size(); ++i) {
        const ChangeCase& c = ChangeCases()[i];
        if (c.entry == Entry::RegisterServer || c.entry == Entry::UnregisterServer ||
            last == c.exportName) {
            continue;
        }
        last = c.exportName;
        picked.push_back(i);
    }
    return picked;
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
    return TestNameOf(ChangeCases()[info.param].exportName);
}

INSTANTIATE_TEST_SUITE_P(Exports, Crash, ::testing::ValuesIn(CrashCases()), CaseName);

// An undo that cannot finish keeps its journal: it is reported, every later change refuses to
// start on top of it, and once the key lets itself be deleted again the recovery completes.
TEST(CrashRecovery, AnUndoThatFailsKeepsTheJournal) {
    const ChangeCase& make = ChangeCases()[0]; // MakeJava2IExplorerDefault, fresh machine
    const int calls = CountCalls(make);
    Machine machine;
    make.arrange(machine);
    const std::string before = machine.Image();
    ASSERT_EQ(CrashAt(0, calls, machine), FaultInjection::kCrashExit);
    const std::string crashed = machine.Image();
    LoadedModule library;
    {
        // The "TreatAs" that Make created cannot be deleted.
        DeniedKey locked(HKEY_CLASSES_ROOT,
                         "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\\TreatAs");
        EXPECT_EQ(library.Call("RecoverUnfinishedChange"), 0);
        EXPECT_TRUE(HasUnfinishedChange());
        EXPECT_EQ(library.Call("UnmakeJava2IExplorerDefault"), 0);
        EXPECT_TRUE(HasUnfinishedChange());
        EXPECT_NE(machine.Image(), before);
    }
    EXPECT_EQ(library.Call("RecoverUnfinishedChange"), 1);
    EXPECT_FALSE(HasUnfinishedChange());
    EXPECT_EQ(machine.Image(), before);
    EXPECT_NE(crashed, before);
}

} // namespace
