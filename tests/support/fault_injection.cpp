// Counting, failing and crashing mutating calls through the import table.
#include "support/fault_injection.h"

#include "support/import_patch.h"

#include <oleauto.h>

#include <cstring>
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
    s.names.push_back(name);
    if (++s.calls != s.k || s.mode == FaultInjection::Mode::Count) {
        return false;
    }
    if (s.mode == FaultInjection::Mode::Crash) {
        TerminateProcess(GetCurrentProcess(), FaultInjection::kCrashExit);
    }
    return true;
}

// What each slot held before it was patched, to call through to.
void* g_next[9] = {};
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

// OLE Automation's functions are looked up at run time: the lookup hands out the counting
// stand-ins.
FARPROC WINAPI FaultGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC found = Next<decltype(&FaultGetProcAddress)>(kGetProcAddress)(module, name);
    if (found == nullptr || HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0) {
        return found;
    }
    if (std::strcmp(name, "UnRegisterTypeLib") == 0) {
        g_next[kUnregisterTypeLib] = reinterpret_cast<void*>(found);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FaultUnRegisterTypeLib));
    }
    if (std::strcmp(name, "RegisterTypeLib") == 0) {
        g_next[kRegisterTypeLib] = reinterpret_cast<void*>(found);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FaultRegisterTypeLib));
    }
    return found;
}

struct Target {
    Slot slot;
    const char* dll;
    const char* name;
    void* replacement;
};
const Target kTargets[] = {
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

FaultInjection::FaultInjection(HMODULE module, Mode mode, int k) {
    for (const Target& target : kTargets) {
        auto patch =
            std::make_unique<ImportPatch>(module, target.dll, target.name, target.replacement);
        if (patch->patched()) {
            g_next[target.slot] = patch->original();
            patches_.push_back(std::move(patch));
        }
    }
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
    }
    while (!patches_.empty()) {
        patches_.pop_back(); // the last patch first
    }
}

int FaultInjection::Calls() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().calls;
}

std::vector<std::string> FaultInjection::Names() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().names;
}

} // namespace testsupport
