// Import-table patching for handle accounting: Wine's GetProcessHandleCount is a stub.
#include "support/handle_audit.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace testsupport {
namespace {

// Keeps a ledger of the registry keys, find handles and modules that one module opens and closes.
// HandleAudit patches the module's import slots with hooks that call the system function and pass
// the outcome to RecordOpen or RecordClose, which update one process-wide state under a lock.
// Handles are keyed by kind and value, so equal numbers of different kinds do not mix. Entries
// still in the ledger are leaks, and a close without an entry becomes a problem; Balanced reports
// both.
struct State {
    std::mutex lock;
    bool active = false;
    std::map<std::pair<int, UINT_PTR>, int> open; // (kind, handle) -> count
    int opened[3] = {};
    int closed[3] = {};
    std::vector<std::string> problems;
};

// The hooks are plain functions without an object to refer to, so they share this one state, built
// on first use.
State& state() {
    static State s;
    return s;
}

void RecordOpen(HandleKind kind, UINT_PTR handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Handles opened while the audit is inactive are passed over, not stored for later.
    if (!s.active) {
        return;
    }
    s.opened[static_cast<int>(kind)]++;
    // A count and not a flag, because one value can be opened repeatedly: loading the same DLL
    // twice returns the same HMODULE, and each load needs its own FreeLibrary.
    s.open[{static_cast<int>(kind), handle}]++;
}

void RecordClose(HandleKind kind, UINT_PTR handle, const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) {
        return;
    }
    // Counts attempts, including closes of unknown handles, so Closed can exceed Opened.
    s.closed[static_cast<int>(kind)]++;
    auto it = s.open.find({static_cast<int>(kind), handle});
    // Reached by a double close, and also by closing a handle that was opened before the audit
    // began or before the last Reset.
    if (it == s.open.end()) {
        char text[128];
        std::snprintf(text, sizeof(text), "%s(%#lx) of a handle that is not open", function,
                      static_cast<unsigned long>(handle));
        s.problems.push_back(text);
        return;
    }
    // After two loads of one DLL the first FreeLibrary leaves 1 and the second erases the entry.
    // Erasing at 0 is what lets an empty map mean that nothing is open.
    if (--it->second == 0) {
        s.open.erase(it);
    }
}

// Declares a static in the hook that uses it, so the system function is resolved once, on the
// first call. The type comes from the function's own declaration, and #name turns the same word
// into the name to look up.
#define REAL(dll, name) static const auto real = SystemFunction<decltype(&name)>(dll, #name)

LONG WINAPI HookRegOpenKeyExA(HKEY parent, LPCSTR name, DWORD options, REGSAM sam, PHKEY out) {
    REAL("advapi32.dll", RegOpenKeyExA);
    const LONG r = real(parent, name, options, sam, out);
    // Only a successful call has filled *out, so a failed one must not be recorded.
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

LONG WINAPI HookRegOpenKeyExW(HKEY parent, LPCWSTR name, DWORD options, REGSAM sam, PHKEY out) {
    REAL("advapi32.dll", RegOpenKeyExW);
    const LONG r = real(parent, name, options, sam, out);
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

// Keys reached by their full object name (the change layer's undo) are closed with RegCloseKey.
// The library looks NtOpenKey up by name: the audit stands in for it in the module's lookups, and
// g_lookupNext[0] keeps what the lookup found.
void* g_lookupNext[1];
using NtOpenKeyFunction = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, void*);
LONG WINAPI HookNtOpenKey(HANDLE* out, ACCESS_MASK access, void* attributes) {
    const LONG status =
        reinterpret_cast<NtOpenKeyFunction>(g_lookupNext[0])(out, access, attributes);
    // 0 is STATUS_SUCCESS. The key is entered as a registry key so that the later RegCloseKey
    // finds it.
    if (status == 0) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return status;
}

// The 0 is the index into g_lookupNext that HookNtOpenKey calls through; the two must agree.
const StandIn kLookedUp[] = {
    {0, "ntdll.dll", "NtOpenKey", reinterpret_cast<void*>(&HookNtOpenKey)},
};

// What the module's GetProcAddress slot held before the audit: the system's, or another helper's
// stand-in, called through in turn.
FARPROC(WINAPI* g_lookupThrough)(HMODULE, LPCSTR) = nullptr;
FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    // The lookup in place before the audit answers first, and its result goes to StandInFor along
    // with the name.
    return StandInFor(name, g_lookupThrough(module, name), kLookedUp, g_lookupNext);
}

LONG WINAPI HookRegOpenKeyA(HKEY parent, LPCSTR name, PHKEY out) {
    REAL("advapi32.dll", RegOpenKeyA);
    const LONG r = real(parent, name, out);
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

LONG WINAPI HookRegCreateKeyExA(HKEY parent, LPCSTR name, DWORD reserved, LPSTR cls, DWORD options,
                                REGSAM sam, const SECURITY_ATTRIBUTES* security, PHKEY out,
                                LPDWORD disposition) {
    REAL("advapi32.dll", RegCreateKeyExA);
    // The hook takes the attributes as const while the system's declaration may not, hence the
    // cast; the pointer is only passed on.
    const LONG r = real(parent, name, reserved, cls, options, sam,
                        const_cast<SECURITY_ATTRIBUTES*>(security), out, disposition);
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

LONG WINAPI HookRegCreateKeyExW(HKEY parent, LPCWSTR name, DWORD reserved, LPWSTR cls,
                                DWORD options, REGSAM sam, const SECURITY_ATTRIBUTES* security,
                                PHKEY out, LPDWORD disposition) {
    REAL("advapi32.dll", RegCreateKeyExW);
    const LONG r = real(parent, name, reserved, cls, options, sam,
                        const_cast<SECURITY_ATTRIBUTES*>(security), out, disposition);
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

LONG WINAPI HookRegCreateKeyA(HKEY parent, LPCSTR name, PHKEY out) {
    REAL("advapi32.dll", RegCreateKeyA);
    const LONG r = real(parent, name, out);
    if (r == ERROR_SUCCESS) {
        RecordOpen(HandleKind::Registry, reinterpret_cast<UINT_PTR>(*out));
    }
    return r;
}

LONG WINAPI HookRegCloseKey(HKEY key) {
    REAL("advapi32.dll", RegCloseKey);
    // Recorded before the real close: once that has run, the system may give the same value to
    // another thread, whose open would then be mixed up with this close. FindClose and FreeLibrary
    // follow the same order.
    RecordClose(HandleKind::Registry, reinterpret_cast<UINT_PTR>(key), "RegCloseKey");
    return real(key);
}

HANDLE WINAPI HookFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    REAL("kernel32.dll", FindFirstFileA);
    HANDLE h = real(pattern, data);
    // Find functions signal failure with INVALID_HANDLE_VALUE, not null, unlike the module loads
    // below.
    if (h != INVALID_HANDLE_VALUE) {
        RecordOpen(HandleKind::Find, reinterpret_cast<UINT_PTR>(h));
    }
    return h;
}

HANDLE WINAPI HookFindFirstFileExA(LPCSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                   FINDEX_SEARCH_OPS op, LPVOID filter, DWORD flags) {
    REAL("kernel32.dll", FindFirstFileExA);
    HANDLE h = real(pattern, level, data, op, filter, flags);
    if (h != INVALID_HANDLE_VALUE) {
        RecordOpen(HandleKind::Find, reinterpret_cast<UINT_PTR>(h));
    }
    return h;
}

BOOL WINAPI HookFindClose(HANDLE h) {
    REAL("kernel32.dll", FindClose);
    RecordClose(HandleKind::Find, reinterpret_cast<UINT_PTR>(h), "FindClose");
    return real(h);
}

HMODULE WINAPI HookLoadLibraryA(LPCSTR name) {
    REAL("kernel32.dll", LoadLibraryA);
    HMODULE m = real(name);
    // A failed load returns null and leaves nothing to free, so it is not entered.
    if (m != nullptr) {
        RecordOpen(HandleKind::Module, reinterpret_cast<UINT_PTR>(m));
    }
    return m;
}

HMODULE WINAPI HookLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    REAL("kernel32.dll", LoadLibraryExA);
    HMODULE m = real(name, file, flags);
    if (m != nullptr) {
        RecordOpen(HandleKind::Module, reinterpret_cast<UINT_PTR>(m));
    }
    return m;
}

BOOL WINAPI HookFreeLibrary(HMODULE m) {
    REAL("kernel32.dll", FreeLibrary);
    RecordClose(HandleKind::Module, reinterpret_cast<UINT_PTR>(m), "FreeLibrary");
    return real(m);
}

// Ties an imported function to its hook; the DLL name is used when a slot has to be recognized by
// address.
struct Hook {
    const char* dll;
    const char* name;
    void* replacement;
};

// An opening function added here needs its closing function hooked as well, or each handle it
// returns would be reported as left open.
const Hook kHooks[] = {
    {"advapi32.dll", "RegOpenKeyExA", reinterpret_cast<void*>(&HookRegOpenKeyExA)},
    {"advapi32.dll", "RegOpenKeyExW", reinterpret_cast<void*>(&HookRegOpenKeyExW)},
    {"advapi32.dll", "RegOpenKeyA", reinterpret_cast<void*>(&HookRegOpenKeyA)},
    {"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HookGetProcAddress)},
    {"advapi32.dll", "RegCreateKeyExA", reinterpret_cast<void*>(&HookRegCreateKeyExA)},
    {"advapi32.dll", "RegCreateKeyExW", reinterpret_cast<void*>(&HookRegCreateKeyExW)},
    {"advapi32.dll", "RegCreateKeyA", reinterpret_cast<void*>(&HookRegCreateKeyA)},
    {"advapi32.dll", "RegCloseKey", reinterpret_cast<void*>(&HookRegCloseKey)},
    {"kernel32.dll", "FindFirstFileA", reinterpret_cast<void*>(&HookFindFirstFileA)},
    {"kernel32.dll", "FindFirstFileExA", reinterpret_cast<void*>(&HookFindFirstFileExA)},
    {"kernel32.dll", "FindClose", reinterpret_cast<void*>(&HookFindClose)},
    {"kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(&HookLoadLibraryA)},
    {"kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(&HookLoadLibraryExA)},
    {"kernel32.dll", "FreeLibrary", reinterpret_cast<void*>(&HookFreeLibrary)},
};

// Matches by name, or else by comparing the slot's present address with the system function's. The
// second way serves imports without a name, such as those by ordinal. Null means the slot is left
// as it is.
const Hook* FindHook(const char* name, void* address) {
    for (const Hook& hook : kHooks) {
        if (name != nullptr && std::strcmp(name, hook.name) == 0) {
            return &hook;
        }
        if (address != nullptr && SystemFunction<void*>(hook.dll, hook.name) == address) {
            return &hook;
        }
    }
    return nullptr;
}

} // namespace

HandleAudit::HandleAudit(HMODULE module) {
    ForEachImportSlot(module, [this](const char*, const char* name, void** slot) {
        if (const Hook* hook = FindHook(name, *slot)) {
            if (hook->replacement == reinterpret_cast<void*>(&HookGetProcAddress)) {
                // Saved before the slot is patched: afterwards the slot would hold the hook
                // itself, and calling through it would never end.
                g_lookupThrough = reinterpret_cast<decltype(g_lookupThrough)>(*slot);
            }
            patches_.emplace_back(slot, hook->replacement);
        }
    });
    // Reset takes the lock itself, and std::mutex is not recursive, so it must run before the
    // guard below.
    Reset();
    std::lock_guard<std::mutex> guard(state().lock);
    // Set last; until then the hooks already in place only pass calls on.
    state().active = true;
}

HandleAudit::~HandleAudit() {
    {
        std::lock_guard<std::mutex> guard(state().lock);
        // Recording stops before the slots are restored, so calls made during the unpatching leave
        // no trace in the ledger.
        state().active = false;
    }
    // Done outside the lock, and explicitly, so that the hooks are out of the slots before the
    // rest of the object goes.
    patches_.clear();
}

// Forgets the open handles without closing them. One that the module closes after a Reset is then
// reported as not open, so reset while the module holds nothing it will still close.
void HandleAudit::Reset() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.open.clear();
    s.problems.clear();
    for (int i = 0; i < 3; ++i) {
        s.opened[i] = 0;
        s.closed[i] = 0;
    }
}

int HandleAudit::Opened(HandleKind kind) const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().opened[static_cast<int>(kind)];
}

int HandleAudit::Closed(HandleKind kind) const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().closed[static_cast<int>(kind)];
}

int HandleAudit::StillOpen(HandleKind kind) const {
    std::lock_guard<std::mutex> guard(state().lock);
    int count = 0;
    for (const auto& entry : state().open) {
        if (entry.first.first == static_cast<int>(kind)) {
            // Adds the count, not 1: a DLL loaded twice and freed once adds 1, and one never freed
            // adds 2.
            count += entry.second;
        }
    }
    return count;
}

std::vector<std::string> HandleAudit::Problems() const {
    std::lock_guard<std::mutex> guard(state().lock);
    // The copy is made while the lock is held, so hooks on other threads can go on adding.
    return state().problems;
}

::testing::AssertionResult HandleAudit::Balanced() const {
    // Indexed by the numeric value of HandleKind, so the order must follow that enum.
    static const char* const kKinds[] = {"registry key", "find handle", "module"};
    // Held for the whole check, which therefore reads the state directly: calling StillOpen or
    // Problems here would lock the same mutex twice.
    std::lock_guard<std::mutex> guard(state().lock);
    const State& s = state();
    if (s.open.empty() && s.problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    // Gives one line per distinct handle, even when its count is above 1.
    for (const auto& entry : s.open) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s %#lx left open\n", kKinds[entry.first.first],
                      static_cast<unsigned long>(entry.first.second));
        failure << text;
    }
    for (const std::string& problem : s.problems) {
        failure << problem << "\n";
    }
    return failure;
}

} // namespace testsupport
