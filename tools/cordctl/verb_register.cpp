// cordctl register|unregister: the COM self-registration entry points, as regsvr32 calls them.
#include "cordctl.h"

#include <cstdio>

namespace cordctl {
namespace {

// Calls a COM self-registration entry point and prints its HRESULT in hexadecimal.
int RunComEntry(Library& library, const Invocation& invocation, const char* name) {
    if (!invocation.args.empty()) {
        return kUsageError;
    }
    auto entry = FindExport<ComEntry>(library, name);
    if (entry == nullptr) {
        return kExitNoLibrary;
    }
    const HRESULT result = entry();
    std::printf("%s: 0x%08lX\n", name, static_cast<unsigned long>(result));
    if (FAILED(result)) {
        std::fprintf(stderr, "cordctl: %s failed with 0x%08lX\n", name,
                     static_cast<unsigned long>(result));
        return kExitRefused;
    }
    return kExitSuccess;
}

int RunRegister(Library& library, const Invocation& invocation) {
    return RunComEntry(library, invocation, "DllRegisterServer");
}

int RunUnregister(Library& library, const Invocation& invocation) {
    return RunComEntry(library, invocation, "DllUnregisterServer");
}

} // namespace

const Command kRegisterCommand = {"register", "register",
                                  "Call DllRegisterServer and print its HRESULT.", 0, RunRegister};

const Command kUnregisterCommand = {"unregister", "unregister",
                                    "Call DllUnregisterServer and print its HRESULT.", 0,
                                    RunUnregister};

} // namespace cordctl
