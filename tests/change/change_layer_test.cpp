// The change layer's own shortcuts, linked in: the names it keeps of the keys it has seen, and
// the records it leaves out for keys the change created. Each is proved by the registry it
// leaves after a failed change, after a failure at every changing call and after a crash at
// every changing call, and by the requests it makes.
#include "change/change_cases.h"
#include "change/change.h"
#include "settings/settings.h"

#include "support/fault_injection.h"
#include "support/import_patch.h"
#include "support/prefix_kind.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace cordreg;
using namespace testsupport;
using namespace changetest;

namespace {

constexpr char kChildVariable[] = "CORDREG_LAYER_CRASH_CHILD";
// In the console switch's tree, which the exports write: the undo of a journal applies nothing
// outside the trees that some export writes.
constexpr char kLayer[] = "Software\\Microsoft\\Java VM\\Layer";

void Arrange() {
    SetString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Old", "a", "1");
    SetString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Other", "b", "1");
    SetString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Kept\\Child", "c", "1");
}

bool Write(HKEY key, const char* name, const char* text) {
    return change::SetValue(key, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1)) ==
           ERROR_SUCCESS;
}

bool Reach(KeyHolder& holder, HKEY parent, const char* name) {
    HKEY key = nullptr;
    return change::OpenOrCreateKey(parent, name, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS &&
           holder.Reset(key) == ERROR_SUCCESS;
}

bool Create(KeyHolder& holder, HKEY parent, const char* name) {
    HKEY key = nullptr;
    return change::CreateKey(parent, name, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS &&
           holder.Reset(key) == ERROR_SUCCESS;
}

// Within the running change: values replaced in keys reached level by level, a key closed and
// its handle value given to another, keys created below keys the change created, a path whose
// first level is missing, and a key deleted and created again. True when every step succeeded.
bool RunSteps() {
    KeyHolder software;
    KeyHolder layer;
    KeyHolder old;
    if (!Reach(software, HKEY_CURRENT_USER, "Software") ||
        !Reach(layer, software.Get(), "Microsoft\\Java VM\\Layer") ||
        !Reach(old, layer.Get(), "Old") || !Write(old.Get(), "a", "2") ||
        !Write(old.Get(), "added", "2")) {
        return false;
    }
    old.Close();
    KeyHolder other; // opened outside the layer, most likely under the value old had
    if (other.Open(layer.Get(), "Other", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        !Write(other.Get(), "b", "2")) {
        return false;
    }
    KeyHolder created;
    KeyHolder below;
    KeyHolder deeper;
    if (!Reach(created, layer.Get(), "New") || !Write(created.Get(), "x", "2") ||
        !Reach(below, created.Get(), "Sub") || !Write(below.Get(), "y", "2") ||
        !Create(deeper, created.Get(), "Deep\\Er") || !Write(deeper.Get(), "z", "2")) {
        return false;
    }
    KeyHolder path;
    if (!Create(path, layer.Get(), "Multi\\Level") || !Write(path.Get(), "w", "2")) {
        return false;
    }
    KeyHolder whole; // opened in one call from the root, below a path already named
    if (whole.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Other",
                   KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        !Write(whole.Get(), "b2", "2")) {
        return false;
    }
    KeyHolder again;
    return change::DeleteSubtree(layer.Get(), "Kept") == ERROR_SUCCESS &&
           Reach(again, layer.Get(), "Kept") && Write(again.Get(), "c", "2");
}

// The steps as one change; true when it stayed.
bool RunChange(bool succeed) {
    change::Scope scope;
    return scope.Begun() && scope.End(RunSteps() && succeed);
}

// The child: joins the parent's sandbox and runs the steps with the k-th changing call ending
// the process. Runs before main, when the variable names a request.
struct CrashChild {
    CrashChild() {
        std::string request;
        if (!ReadChildRequest(kChildVariable, &request)) {
            return;
        }
        char* rest = nullptr;
        const int k = static_cast<int>(std::strtol(request.c_str(), &rest, 10));
        {
            RegistrySandbox joined(rest + 1);
            FaultInjection crash(GetModuleHandleA(nullptr), FaultInjection::Mode::Crash, k);
            RunChange(true);
        }
        ExitProcess(0); // k was past the last call
    }
} g_child;

int CountCalls() {
    Machine machine;
    Arrange();
    FaultInjection count(GetModuleHandleA(nullptr));
    EXPECT_TRUE(RunChange(true));
    return count.Calls();
}

TEST(ChangeLayer, TheStepsMakeTheirChangesWhenTheyStay) {
    Machine machine;
    Arrange();
    ASSERT_TRUE(RunChange(true));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Old", "a"), "2");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Other", "b"),
              "2");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\New\\Sub", "y"),
              "2");
    EXPECT_EQ(
        ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\New\\Deep\\Er", "z"),
        "2");
    EXPECT_EQ(
        ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Multi\\Level", "w"),
        "2");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Kept", "c"), "2");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Kept\\Child"));
}

TEST(ChangeLayer, AChangeThatFailsLeavesTheStartState) {
    Machine machine;
    Arrange();
    const std::string before = machine.Image();
    EXPECT_FALSE(RunChange(false));
    EXPECT_EQ(machine.Image(), before);
}

TEST(ChangeLayer, EveryFailedCallLeavesTheStartState) {
    const int calls = CountCalls();
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls) + " fails");
        Machine machine;
        Arrange();
        const std::string before = machine.Image();
        {
            FaultInjection fail(GetModuleHandleA(nullptr), FaultInjection::Mode::Fail, k);
            EXPECT_FALSE(RunChange(true));
        }
        EXPECT_EQ(machine.Image(), before);
        if (HasFailure()) {
            return;
        }
    }
}

TEST(ChangeLayer, ACrashAtEveryCallIsUndoneByTheNextChange) {
    const int calls = CountCalls();
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("the process ends at call " + std::to_string(k) + " of " +
                     std::to_string(calls));
        Machine machine;
        Arrange();
        const std::string before = machine.Image();
        const std::string request = std::to_string(k) + " " + machine.sandboxPath();
        ASSERT_EQ(FinishChild(StartChild(kChildVariable, request), 120000),
                  FaultInjection::kCrashExit);
        ASSERT_TRUE(HasUnfinishedChange());
        {
            change::Scope recovery; // undoes the unfinished change before it begins
            ASSERT_TRUE(recovery.Begun());
            EXPECT_TRUE(recovery.End(true));
        }
        EXPECT_FALSE(HasUnfinishedChange());
        EXPECT_EQ(machine.Image(), before);
        if (HasFailure()) {
            return;
        }
    }
}

// Runs steps on the key kLayer, reached through the layer, in a change that then fails, and expects
// the start state back.
template <typename Steps> void ExpectUndone(Steps steps) {
    Machine machine;
    Arrange();
    const std::string before = machine.Image();
    {
        change::Scope scope;
        ASSERT_TRUE(scope.Begun());
        KeyHolder layer;
        ASSERT_TRUE(Reach(layer, HKEY_CURRENT_USER, kLayer));
        steps(layer.Get());
        EXPECT_FALSE(scope.End(false));
    }
    EXPECT_EQ(machine.Image(), before);
}

// A handle value that a closed key had names the key opened next, here by a call the layer does
// not see: what was known of the first key must not be taken for the second, or the second's
// record would name the first.
TEST(ChangeLayer, AHandleValueGivenOutAgainNamesItsNewKey) {
    ExpectUndone([](HKEY layer) {
        KeyHolder old;
        ASSERT_TRUE(Reach(old, layer, "Old"));
        ASSERT_TRUE(Write(old.Get(), "a", "2"));
        const HKEY first = old.Get();
        old.Close();
        HKEY opened = nullptr;
        ASSERT_EQ(RegOpenKeyExA(layer, "Other", 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
        KeyHolder other;
        other.Reset(opened);
        ASSERT_EQ(other.Get(), first) << "the registry gave the handle value out again";
        ASSERT_TRUE(Write(other.Get(), "b", "2"));
    });
}

// A key whose name's second byte is a backslash's (the trail byte 0x5C of a double-byte
// character) is one level: the first level recorded as missing is the whole name, so undoing
// the change removes the key it created.
TEST(ChangeLayer, ADoubleByteNameWithABackslashTrailByteIsOneLevel) {
    if (GetACP() != 932) {
        GTEST_SKIP() << "needs the Japanese code page, runs under ja_JP";
    }
    ExpectUndone([](HKEY layer) {
        KeyHolder created;
        ASSERT_TRUE(Create(created, layer, "\x95\x5C")); // U+8868
        created.Close();
        ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\\x95\x5C"));
    });
}

// The calls the steps' records make, counted at this program's import table (NtQueryKey, which
// the change layer looks up by name, in its GetProcAddress).
LONG(WINAPI* g_queryValue)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) = nullptr;
FARPROC(WINAPI* g_lookup)(HMODULE, LPCSTR) = nullptr;
void* g_lookedUp[1]; // what the lookup found for NtQueryKey
LONG(WINAPI* g_openW)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) = nullptr;
int g_reads = 0;
int g_names = 0;
int g_probes = 0;

LONG WINAPI CountedQueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                              LPDWORD size) {
    ++g_reads;
    return g_queryValue(key, name, reserved, type, data, size);
}
NTSTATUS NTAPI CountedQueryKey(HANDLE key, int kind, void* information, ULONG length,
                               ULONG* resultLength) {
    ++g_names;
    using QueryKey = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    return reinterpret_cast<QueryKey>(g_lookedUp[0])(key, kind, information, length, resultLength);
}
const testsupport::StandIn kCountedLookups[] = {
    {0, "ntdll.dll", "NtQueryKey", reinterpret_cast<void*>(&CountedQueryKey)},
};
FARPROC WINAPI CountingLookup(HMODULE module, LPCSTR name) {
    return testsupport::StandInFor(name, g_lookup(module, name), kCountedLookups, g_lookedUp);
}
LONG WINAPI CountedOpenW(HKEY parent, LPCWSTR name, DWORD options, REGSAM access, PHKEY key) {
    ++g_probes;
    return g_openW(parent, name, options, access, key);
}

struct Requests {
    int reads;
    int names;
    int probes;
};

template <typename Step> Requests Count(Step step) {
    const HMODULE self = GetModuleHandleA(nullptr);
    ImportPatch reads(self, "advapi32.dll", "RegQueryValueExW",
                      reinterpret_cast<void*>(&CountedQueryValue));
    ImportPatch names(self, "kernel32.dll", "GetProcAddress",
                      reinterpret_cast<void*>(&CountingLookup));
    ImportPatch probes(self, "advapi32.dll", "RegOpenKeyExW",
                       reinterpret_cast<void*>(&CountedOpenW));
    g_queryValue = reinterpret_cast<decltype(g_queryValue)>(reads.original());
    g_lookup = reinterpret_cast<decltype(g_lookup)>(names.original());
    g_openW = reinterpret_cast<decltype(g_openW)>(probes.original());
    EXPECT_TRUE(reads.patched() && names.patched() && probes.patched());
    g_reads = g_names = g_probes = 0;
    step();
    return {g_reads, g_names, g_probes};
}

TEST(ChangeLayer, RecordsAskOnlyWhatTheChangeDoesNotKnow) {
    Machine machine;
    Arrange();
    change::Scope scope;
    ASSERT_TRUE(scope.Begun());
    KeyHolder software;
    KeyHolder layer;
    KeyHolder old;
    KeyHolder created;
    KeyHolder below;
    // wow64Names: the names asked in a 32-bit process on 64-bit Windows, whose opens below
    // HKLM\SOFTWARE and of some class keys the system redirects to their Wow6432Node: there no
    // name follows from a path, and each key a record needs is asked once while it is open.
    struct Row {
        const char* what;
        std::function<bool()> step;
        Requests expected;
        int wow64Names;
    };
    const Row rows[] = {
        // The first key below a root is asked its name once; those below it are named by it.
        {"two values replaced two levels below a key reached from a root",
         [&] {
             return Reach(software, HKEY_CURRENT_USER, "Software") &&
                    Reach(layer, software.Get(), "Microsoft\\Java VM\\Layer") &&
                    Reach(old, layer.Get(), "Old") && Write(old.Get(), "a", "2") &&
                    Write(old.Get(), "added", "2");
         },
         {2, 1, 0},
         1},
        {"a value replaced in a key already named",
         [&] { return Write(old.Get(), "a", "3"); },
         {1, 0, 0},
         0},
        {"a value replaced in a key opened by its whole path, below a path already named",
         [&] {
             KeyHolder whole;
             return whole.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Java VM\\Layer\\Other",
                               KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                    Write(whole.Get(), "b", "2");
         },
         {1, 0, 0},
         1},
        // The journal's place has asked for the name of HKEY_LOCAL_MACHINE\SOFTWARE.
        {"a key created below HKEY_LOCAL_MACHINE\\SOFTWARE",
         [&] {
             KeyHolder machine;
             KeyHolder below;
             return Reach(machine, HKEY_LOCAL_MACHINE, "SOFTWARE") &&
                    Reach(below, machine.Get(), "Layer");
         },
         {0, 0, 0},
         1},
        // The open that found it missing stands for the probe; its parent is already named.
        {"a key of one level created",
         [&] { return Reach(created, layer.Get(), "New"); },
         {0, 0, 0},
         1},
        {"values written into the created key",
         [&] { return Write(created.Get(), "x", "2") && Write(created.Get(), "y", "2"); },
         {0, 0, 0},
         0},
        {"a key created below the created key, and a value in it",
         [&] { return Reach(below, created.Get(), "Sub") && Write(below.Get(), "z", "2"); },
         {0, 0, 0},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool done = false;
        const Requests counted = Count([&] { done = row.step(); });
        EXPECT_TRUE(done);
        EXPECT_EQ(counted.reads, row.expected.reads);
        EXPECT_EQ(counted.names, RunsUnderWow64() ? row.wow64Names : row.expected.names);
        EXPECT_EQ(counted.probes, row.expected.probes);
    }
    EXPECT_TRUE(scope.End(true));
}

} // namespace
