// cordctl register|unregister: the COM self-registration entry points, as regsvr32 calls them.
#include "cordctl.h"

#include <cstdio>

namespace cordctl {
namespace {

// The library carries no type library of its own, so DllRegisterServer looks for one in a file
// beside it; LoadTypeLib answers TYPE_E_CANTLOADLIBRARY when there is none.
constexpr char kNoTypeLibrary[] =
    ": no type library cordreg.tlb beside cordreg.dll: nothing to register";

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
        const char* why = result == TYPE_E_CANTLOADLIBRARY ? kNoTypeLibrary : "";
        std::fprintf(stderr, "cordctl: %s failed with 0x%08lX%s\n", name,
                     static_cast<unsigned long>(result), why);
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

const Command kRegisterCommand = {
    "register", "register",
    "Call DllRegisterServer and print its HRESULT.\n"
    "cordreg.dll carries no type library and none is shipped: without a cordreg.tlb beside it\n"
    "there is nothing to register, and DllRegisterServer answers 0x80029C4A\n"
    "(TYPE_E_CANTLOADLIBRARY). Installers call the plain exports instead.",
    0, RunRegister};

const Command kUnregisterCommand = {"unregister", "unregister",
                                    "Call DllUnregisterServer and print its HRESULT.", 0,
                                    RunUnregister};

} // namespace cordctl
