// cordctl register|unregister: the COM self-registration entry points, as regsvr32 calls them.
#include "cli/cordctl.h"

#include "plan/edit.h"
#include "verbs/explain.h"

namespace cordctl {
namespace {

// The library carries no type library of its own, so DllRegisterServer looks for one in a file
// beside it; LoadTypeLib answers TYPE_E_CANTLOADLIBRARY when there is none.
constexpr char kNoTypeLibrary[] = "no type library cordreg.tlb beside cordreg.dll: nothing to "
                                  "register";

// Calls a COM self-registration entry point and reports its HRESULT with the system's text.
int RunComEntry(const Command& command, Library& library, const Invocation& invocation,
                const char* name) {
    if (ExpectNoArguments(command, invocation) != kExitSuccess) {
        return kUsageError;
    }
    return RunEdit(library, invocation, name, [&] {
        const HRESULT result = FindExport<ComEntry>(library, name)();
        if (result == TYPE_E_CANTLOADLIBRARY) {
            Report("%s failed: %s: %s", name, HresultText(result).c_str(), kNoTypeLibrary);
        } else {
            Report("%s %s: %s", name, FAILED(result) ? "failed" : "succeeded",
                   HresultText(result).c_str());
            const std::string journal = FAILED(result) ? ExplainJournal() : std::string();
            if (!journal.empty()) {
                Report("%s", journal.c_str());
            }
        }
        return static_cast<int>(FAILED(result) ? kExitRefused : kExitSuccess);
    });
}

int RunRegister(Library& library, const Invocation& invocation) {
    return RunComEntry(kRegisterCommand, library, invocation, "DllRegisterServer");
}

int RunUnregister(Library& library, const Invocation& invocation) {
    return RunComEntry(kUnregisterCommand, library, invocation, "DllUnregisterServer");
}

} // namespace

const Command kRegisterCommand = {
    "register", "register",
    "Call DllRegisterServer, as regsvr32 does, and report its HRESULT.\n"
    "\n"
    "cordreg.dll carries no type library and none is shipped: without a\n"
    "cordreg.tlb beside it there is nothing to register, and DllRegisterServer\n"
    "answers 0x80029C4A (TYPE_E_CANTLOADLIBRARY). Installers call the plain\n"
    "exports instead.",
    kEditOptions, RunRegister};

const Command kUnregisterCommand = {"unregister", "unregister",
                                    "Call DllUnregisterServer, as regsvr32 /u does, and report "
                                    "its HRESULT.",
                                    kEditOptions, RunUnregister};

} // namespace cordctl
