// Changes across processes: one at a time under the lock, a bounded wait for it, and status
// queries that take no lock. Two processes making and unmaking against each other end in a
// consistent state.
#include "change/change_cases.h"
#include "change/journal.h"
#include "support/loaded_module.h"
#include "support/machine_image.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

using namespace testsupport;
using namespace changetest;

namespace {

constexpr char kChildVariable[] = "CORDREG_LOCK_CHILD";
constexpr int kRounds = 1000;

// The child: joins the parent's sandbox and calls one export again and again; its exit code is
// the number of calls that did not answer 1.
struct RoundsChild {
    RoundsChild() {
        std::string request;
        if (!ReadChildRequest(kChildVariable, &request)) {
            return;
        }
        const char* spec = request.c_str();
        char* rest = nullptr;
        const int rounds = static_cast<int>(std::strtol(spec, &rest, 10));
        const std::string exportName(rest + 1, std::strchr(rest + 1, ' '));
        const std::string sandbox = std::strchr(rest + 1, ' ') + 1;
        UINT failures = 0;
        {
            RegistrySandbox joined(sandbox);
            HMODULE module = LoadLibraryA((ProgramFolder() + "cordreg.dll").c_str());
            const auto call = reinterpret_cast<int(__cdecl*)()>(
                reinterpret_cast<void*>(GetProcAddress(module, exportName.c_str())));
            for (int i = 0; i < rounds; ++i) {
                if (call() != 1) {
                    ++failures;
                }
            }
        }
        ExitProcess(failures);
    }
} g_child;

HANDLE StartRounds(const char* exportName, const Machine& machine) {
    const std::string spec =
        std::to_string(kRounds) + " " + exportName + " " + machine.sandboxPath();
    return StartChild(kChildVariable, spec);
}

TEST(ChangeLock, TwoProcessesMakingAndUnmakingEndMadeOrUnmade) {
    Machine machine;
    LoadedModule library;
    // The two states a whole change leaves once both have run: unmade after a make, made after an
    // unmake.
    ASSERT_EQ(library.Call("MakeJava2IExplorerDefault"), 1);
    ASSERT_EQ(library.Call("UnmakeJava2IExplorerDefault"), 1);
    const std::string unmade = machine.Image();
    ASSERT_EQ(library.Call("MakeJava2IExplorerDefault"), 1);
    const std::string made = machine.Image();

    HANDLE maker = StartRounds("MakeJava2IExplorerDefault", machine);
    HANDLE unmaker = StartRounds("UnmakeJava2IExplorerDefault", machine);
    EXPECT_EQ(FinishChild(maker), 0u) << "Make calls that failed";
    EXPECT_EQ(FinishChild(unmaker), 0u) << "Unmake calls that failed";

    const std::string end = machine.Image();
    EXPECT_TRUE(end == made || end == unmade) << end;
    EXPECT_FALSE(HasUnfinishedChange());
}

// While another change holds the lock, a change waits a bounded time, then fails and changes
// nothing; a status query answers at once.
TEST(ChangeLock, AChangeWaitsBoundedAndQueriesDoNotWait) {
    Machine machine;
    SetDword(HKEY_LOCAL_MACHINE, testsupport::kPluginKey, "HideSystemTrayIcon", 1);
    cordreg::change::JournalPlace place;
    ASSERT_TRUE(cordreg::change::FindJournalPlace(&place));
    // Held by this thread, made as the library makes it: owned by the administrators.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    HANDLE lock = CreateMutexW(&attributes, TRUE, place.lock.c_str());
    LocalFree(descriptor);
    ASSERT_NE(lock, nullptr);
    const std::string before = machine.Image();
    LoadedModule library;

    const auto start = std::chrono::steady_clock::now();
    auto query =
        std::async(std::launch::async, [&] { return library.Call("IsJava2Netscape6Default"); });
    EXPECT_EQ(query.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    const auto show = library.Get<int(__cdecl*)(int)>("ShowSysTray");
    auto change = std::async(std::launch::async, [&] { return show(1); });
    EXPECT_EQ(change.get(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(cordreg::change::kLockWaitMilliseconds - 500));
    EXPECT_EQ(machine.Image(), before);

    ReleaseMutex(lock);
    CloseHandle(lock);
    EXPECT_EQ(show(1), 1);
}

} // namespace

namespace {

// An object of the lock's name that another user could have made (anyone may create one) is
// never waited for: the change fails at once, changes nothing, and the reason names the lock.
TEST(ChangeLock, AnObjectOfTheLocksNameThatOthersCanHoldFailsAChangeAtOnce) {
    struct Squatter {
        const char* what;
        const wchar_t* sddl; // null: an event, not a mutex
        const wchar_t* reason;
    };
    const Squatter squatters[] = {
        {"an event", nullptr, L"that is not a lock"},
        {"a mutex Everyone may hold", L"O:BAD:(A;;GA;;;WD)", L"can be held by Everyone"},
        {"a mutex with no owner or DACL", L"", L"was created by"},
    };
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        Machine machine;
        SetDword(HKEY_LOCAL_MACHINE, testsupport::kPluginKey, "HideSystemTrayIcon", 1);
        cordreg::change::JournalPlace place;
        ASSERT_TRUE(cordreg::change::FindJournalPlace(&place));
        HANDLE object = nullptr;
        if (squatter.sddl == nullptr) {
            object = CreateEventW(nullptr, TRUE, FALSE, place.lock.c_str());
        } else if (squatter.sddl[0] == L'\0') {
            object = CreateMutexW(nullptr, TRUE, place.lock.c_str());
        } else {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                squatter.sddl, SDDL_REVISION_1, &descriptor, nullptr));
            SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
            object = CreateMutexW(&attributes, TRUE, place.lock.c_str());
            LocalFree(descriptor);
        }
        ASSERT_NE(object, nullptr);
        const std::string before = machine.Image();
        LoadedModule library;
        const auto show = library.Get<int(__cdecl*)(int)>("ShowSysTray");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(show(1), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(machine.Image(), before);
        const std::wstring trouble = cordreg::change::JournalTrouble();
        EXPECT_NE(trouble.find(squatter.reason), std::wstring::npos)
            << std::string(trouble.begin(), trouble.end());
        EXPECT_NE(trouble.find(place.lock), std::wstring::npos);
        CloseHandle(object);
        EXPECT_EQ(show(1), 1);
        EXPECT_EQ(cordreg::change::JournalTrouble(), L"");
    }
}

} // namespace
