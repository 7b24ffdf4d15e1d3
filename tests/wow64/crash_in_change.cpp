// Calls a state-changing export of cordreg.dll (beside this program) and ends the process at the
// k-th call by which it changes the registry or a file, leaving the change's journal behind as a
// killed installer would. With k 0 the export runs whole and the number of its calls is printed.
// Usage: crash_in_change.exe EXPORT K   (exit 77 when it ended at call k)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/fault_injection.h"
#include "support/loaded_module.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_in_change EXPORT K\n");
        return 2;
    }
    const HMODULE module = LoadLibraryA((testsupport::ProgramFolder() + "cordreg.dll").c_str());
    const auto call = reinterpret_cast<int(__cdecl*)()>(
        reinterpret_cast<void*>(module != nullptr ? GetProcAddress(module, argv[1]) : nullptr));
    if (call == nullptr) {
        std::fprintf(stderr, "crash_in_change: no export %s\n", argv[1]);
        return 2;
    }
    const int k = std::atoi(argv[2]);
    using testsupport::FaultInjection;
    FaultInjection injection(module,
                             k > 0 ? FaultInjection::Mode::Crash : FaultInjection::Mode::Count, k);
    const int answer = call();
    std::printf("%d calls, answer %d\n", injection.Calls(), answer);
    return 0;
}
