// Counting, failing and crashing mutating calls through the import table.
#include "support/fault_injection.h"

#include "support/import_patch.h"

#include <oleauto.h>

#include <mutex>

namespace testsupport {
namespace {

struct State {
    std::mutex lock;
    bool active = false;
    FaultInjection::Mode mode = FaultInjection::Mode::Count;
    int k = 0;
    int calls = 0;
    std::vector<std::string> names;
};

State& state() {
    static State s;
    return s;
}

// Counts one call; true when it is the one that must not happen (a crash ends here).
bool Strike(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) {
        return false;
    }
    // Recorded before the decision, so the struck call is the last name in the list at that
    // moment.
    s.names.push_back(name);
    // The increment stands first so that it happens in every mode. With k = 3, calls 1 and 2 go
    // through, the third strikes, and the fourth goes through again because 4 is not 3. With k = 0
    // nothing strikes, as the count starts at 1.
    if (++s.calls != s.k || s.mode == FaultInjection::Mode::Count) {
        return false;
    }
    if (s.mode == FaultInjection::Mode::Crash) {
        // Ends the process at once, without running destructors or exit handlers, so no cleanup
        // code of the module can tidy up after the interrupted call.
        TerminateProcess(GetCurrentProcess(), FaultInjection::kCrashExit);
    }
    return true;
}

// What each slot held before it was patched, to call through to.
void* g_next[9] = {};
// The values index g_next, whose size of 9 is written out above: a new entry needs a larger array.
enum Slot {
    kCreate,
    kSet,
    kDeleteValue,
    kDeleteKey,
    kDeleteFile,
    kCopyFile,
    kRegisterTypeLib,
    kUnregisterTypeLib,
    kGetProcAddress
};
template <typename F> F Next(Slot slot) {
    return reinterpret_cast<F>(g_next[slot]);
}

LONG WINAPI FaultRegCreateKeyExA(HKEY parent, LPCSTR name, DWORD reserved, LPSTR cls, DWORD options,
                                 REGSAM sam, const SECURITY_ATTRIBUTES* security, PHKEY out,
                                 LPDWORD disposition) {
    if (Strike("RegCreateKeyExA")) {
        return ERROR_ACCESS_DENIED;
    }
    return Next<decltype(&FaultRegCreateKeyExA)>(kCreate)(parent, name, reserved, cls, options, sam,
                                                          security, out, disposition);
}

LONG WINAPI FaultRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                DWORD size) {
    if (Strike("RegSetValueExA")) {
        return ERROR_ACCESS_DENIED;
    }
    return Next<decltype(&FaultRegSetValueExA)>(kSet)(key, name, reserved, type, data, size);
}

LONG WINAPI FaultRegDeleteValueA(HKEY key, LPCSTR name) {
    if (Strike("RegDeleteValueA")) {
        return ERROR_ACCESS_DENIED;
    }
    return Next<decltype(&FaultRegDeleteValueA)>(kDeleteValue)(key, name);
}

LONG WINAPI FaultRegDeleteKeyA(HKEY key, LPCSTR name) {
    if (Strike("RegDeleteKeyA")) {
        return ERROR_ACCESS_DENIED;
    }
    return Next<decltype(&FaultRegDeleteKeyA)>(kDeleteKey)(key, name);
}

BOOL WINAPI FaultDeleteFileA(LPCSTR path) {
    if (Strike("DeleteFileA")) {
        // File functions answer only FALSE; the reason travels in the last error, which has to be
        // set before returning.
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return Next<decltype(&FaultDeleteFileA)>(kDeleteFile)(path);
}

BOOL WINAPI FaultCopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (Strike("CopyFileA")) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return Next<decltype(&FaultCopyFileA)>(kCopyFile)(from, to, failIfExists);
}

HRESULT WINAPI FaultRegisterTypeLib(ITypeLib* library, LPOLESTR path, LPOLESTR helpDirectory) {
    if (Strike("RegisterTypeLib")) {
        return TYPE_E_REGISTRYACCESS;
    }
    return Next<decltype(&FaultRegisterTypeLib)>(kRegisterTypeLib)(library, path, helpDirectory);
}

HRESULT WINAPI FaultUnRegisterTypeLib(REFGUID guid, WORD major, WORD minor, LCID locale,
                                      SYSKIND kind) {
    if (Strike("UnRegisterTypeLib")) {
        return TYPE_E_REGISTRYACCESS;
    }
    return Next<decltype(&FaultUnRegisterTypeLib)>(kUnregisterTypeLib)(guid, major, minor, locale,
                                                                       kind);
}

// UnRegisterTypeLib is listed only here, so it is caught when looked up by name; RegisterTypeLib
// is also among the import targets below.
const StandIn kLookedUp[] = {
    {kUnregisterTypeLib, nullptr, "UnRegisterTypeLib",
     reinterpret_cast<void*>(&FaultUnRegisterTypeLib)},
    {kRegisterTypeLib, nullptr, "RegisterTypeLib", reinterpret_cast<void*>(&FaultRegisterTypeLib)},
};

// OLE Automation's functions are looked up at run time: the lookup hands out the counting
// stand-ins.
FARPROC WINAPI FaultGetProcAddress(HMODULE module, LPCSTR name) {
    // The lookup goes first to whatever the slot held before, so a helper patched in earlier still
    // has its say; StandInFor then gets that result together with the name.
    return StandInFor(name, Next<decltype(&FaultGetProcAddress)>(kGetProcAddress)(module, name),
                      kLookedUp, g_next);
}

const StandIn kTargets[] = {
    {kCreate, "advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(&FaultRegCreateKeyExA)},
    {kSet, "advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(&FaultRegSetValueExA)},
    {kDeleteValue, "advapi32.dll", "RegDeleteValueA",
     reinterpret_cast<void*>(&FaultRegDeleteValueA)},
    {kDeleteKey, "advapi32.dll", "RegDeleteKeyA", reinterpret_cast<void*>(&FaultRegDeleteKeyA)},
    {kDeleteFile, "kernel32.dll", "DeleteFileA", reinterpret_cast<void*>(&FaultDeleteFileA)},
    {kCopyFile, "kernel32.dll", "CopyFileA", reinterpret_cast<void*>(&FaultCopyFileA)},
    {kRegisterTypeLib, "oleaut32.dll", "RegisterTypeLib",
     reinterpret_cast<void*>(&FaultRegisterTypeLib)},
    {kGetProcAddress, "kernel32.dll", "GetProcAddress",
     reinterpret_cast<void*>(&FaultGetProcAddress)},
};

} // namespace

FaultInjection::FaultInjection(HMODULE module, Mode mode, int k)
    : patches_(std::make_unique<ImportPatches>(module, kTargets, g_next)) {
    // The patches are already in place here, but calls pass uncounted until active is set under
    // the lock. Count and names start afresh for each injection.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = true;
    s.mode = mode;
    s.k = k;
    s.calls = 0;
    s.names.clear();
}

FaultInjection::~FaultInjection() {
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().active = false;
    } // the patches go after this, the last first
}

int FaultInjection::Calls() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().calls;
}

std::vector<std::string> FaultInjection::Names() const {
    std::lock_guard<std::mutex> guard(state().lock);
    // Returns a copy made under the lock, so the caller's list stays as it is while further calls
    // are counted.
    return state().names;
}

} // namespace testsupport
