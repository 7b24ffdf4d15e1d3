// The control panel's natives through the built cordreg.dll and the test JVM, with the k-th
// allocation of the library failing, for k = 1, 2, ... up to the allocations of a run without
// failures: each run leaves the registry as it was or as that run leaves it (as it was when a
// Java exception reaches the panel); the JVM sees no misuse, and no handle stays open.
#include "fakejvm.h"
#include "natives_dll.h"
#include "support/allocation_faults.h"
#include "support/handle_audit.h"
#include "support/machine_image.h"
#include "support/registry_paths.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using fakejvm::FakeJvm;
using namespace testsupport;

namespace {

struct Outcome {
    std::vector<std::string> events;
    std::string thrown;
    std::string registry;
    int allocations = 0;
    std::string failed;
};

TEST(NativesWithoutMemory, EachPassesAJavaExceptionOrDoesItAll) {
    RegistrySandbox sandbox;
    LoadedModule library;
    const paneltest::DllNatives natives(library);
    const auto arrange = [] {
        SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon", 1);
        SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", 1);
    };
    using Native = std::function<void(FakeJvm&, FakeJvm::NativeFrame&)>;
    const struct {
        const char* name;
        Native call;
    } kNatives[] = {
        {"init",
         [&](FakeJvm&, FakeJvm::NativeFrame& frame) {
             natives.init(frame.Env(), frame.PlatformClass());
         }},
        {"onLoad",
         [&](FakeJvm&, FakeJvm::NativeFrame& frame) {
             natives.onLoad(frame.Env(), frame.PlatformClass(), frame.Panel());
         }},
        {"onSave",
         [&](FakeJvm& jvm, FakeJvm::NativeFrame& frame) {
             jvm.SetAnswer("isSysTrayEnabled", true);
             natives.onSave(frame.Env(), frame.PlatformClass(), frame.Panel());
         }},
    };
    // One run in a JVM of its own; k = 0 fails nothing.
    const auto run = [&](const Native& call, int k) {
        Outcome outcome;
        FakeJvm jvm;
        HandleAudit audit(library.module());
        {
            AllocationFaults faults(library.module(),
                                    k == 0 ? AllocationFaults::Mode::Count
                                           : AllocationFaults::Mode::FailAt,
                                    static_cast<unsigned>(k));
            {
                FakeJvm::NativeFrame frame(jvm);
                call(jvm, frame);
            }
            outcome.allocations = faults.Calls();
            outcome.failed = faults.Name(k);
        }
        EXPECT_TRUE(audit.Balanced()) << "allocation " << k << " (" << outcome.failed << ")";
        outcome.events = jvm.Events();
        outcome.thrown = jvm.ThrownToCaller();
        outcome.registry = RegistryImage();
        return outcome;
    };
    for (const auto& native : kNatives) {
        SCOPED_TRACE(native.name);
        arrange();
        const std::string before = RegistryImage();
        const Outcome whole = run(native.call, 0);
        ASSERT_EQ(whole.thrown, "");
        int n = whole.allocations;
        for (int k = 1; k <= n && !HasFailure(); ++k) {
            arrange();
            const Outcome failed = run(native.call, k);
            SCOPED_TRACE("allocation " + std::to_string(k) + " (" + failed.failed + ") fails");
            // All or nothing: the panel is told what stands (or gets the exception).
            EXPECT_TRUE(failed.registry == before || failed.registry == whole.registry)
                << failed.registry;
            if (!failed.thrown.empty()) {
                EXPECT_EQ(failed.registry, before) << "an exception, so nothing done";
            }
        }
        std::printf("[ allocs   ] %s: N = %d\n", native.name, n);
    }
}

} // namespace
