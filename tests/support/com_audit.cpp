// Import-table hooks for COM accounting in the panel tests.
#include "support/com_audit.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

namespace testsupport {
namespace {

// Puts recorders in place of a module's COM functions; each one updates a single process-wide
// tally and otherwise passes the call on. Constructing a ComAudit clears the tally and then
// patches the import slots, while a function the module looks up by name gets its recorder from
// HookGetProcAddress. Both routes keep the displaced address in g_next, where the recorder fetches
// it by slot number. The accessors read the shared tally directly, so a second audit would wipe
// the first one's figures.
struct State {
    int initialized = 0;
    int initCalls = 0;
    int uninitialized = 0;
    int created = 0;
    HRESULT failCreation = S_OK;
    std::vector<std::wstring> strings;
};
State g_state;

// What each slot held before it was patched, or what the module's look-up found, to call
// through to.
enum Slot {
    kCoInitialize,
    kCoInitializeEx,
    kCoUninitialize,
    kCoCreateInstance,
    kSysAllocString,
    kGetProcAddress,
    kSlots
};
void* g_next[kSlots] = {};
// The cast checks nothing: the type asked for must be that of the function stored in this slot.
template <typename F> F Next(Slot slot) {
    return reinterpret_cast<F>(g_next[slot]);
}

HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
    const auto real = Next<decltype(&CoInitialize)>(kCoInitialize);
    const HRESULT r = real(reserved);
    ++g_state.initCalls;
    // S_FALSE, given when COM is already initialized on the thread, counts as a success too,
    // because it also needs a matching CoUninitialize.
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

HRESULT WINAPI HookCoInitializeEx(LPVOID reserved, DWORD model) {
    const auto real = Next<decltype(&CoInitializeEx)>(kCoInitializeEx);
    const HRESULT r = real(reserved, model);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

void WINAPI HookCoUninitialize() {
    const auto real = Next<decltype(&CoUninitialize)>(kCoUninitialize);
    ++g_state.uninitialized;
    real();
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* out) {
    const auto real = Next<decltype(&CoCreateInstance)>(kCoCreateInstance);
    // Counted before the failure check, so a creation that is made to fail still shows in
    // Created().
    ++g_state.created;
    if (FAILED(g_state.failCreation)) {
        *out = nullptr;
        return g_state.failCreation;
    }
    return real(clsid, outer, context, iid, out);
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text) {
    const auto real = Next<decltype(&SysAllocString)>(kSysAllocString);
    // A std::wstring cannot be built from a null pointer, so null is recorded as a marker text;
    // the real function still gets the original pointer.
    g_state.strings.push_back(text != nullptr ? text : L"<null>");
    return real(text);
}

const StandIn kLookedUp[] = {
    {kCoInitialize, "ole32.dll", "CoInitialize", reinterpret_cast<void*>(&HookCoInitialize)},
    {kCoInitializeEx, "ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&HookCoInitializeEx)},
    {kCoUninitialize, "ole32.dll", "CoUninitialize", reinterpret_cast<void*>(&HookCoUninitialize)},
    {kCoCreateInstance, "ole32.dll", "CoCreateInstance",
     reinterpret_cast<void*>(&HookCoCreateInstance)},
    {kSysAllocString, "oleaut32.dll", "SysAllocString",
     reinterpret_cast<void*>(&HookSysAllocString)},
};

// The library finds COM's functions by name in the loaded system libraries: the lookup hands out
// the recorders.
FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    return StandInFor(name, Next<decltype(&HookGetProcAddress)>(kGetProcAddress)(module, name),
                      kLookedUp, g_next);
}

// The looked-up entries are repeated here so that an imported function and a looked-up one share
// recorder and slot. A recorder added to kLookedUp must be added here by hand.
const StandIn kTargets[] = {
    kLookedUp[0],
    kLookedUp[1],
    kLookedUp[2],
    kLookedUp[3],
    kLookedUp[4],
    {kGetProcAddress, "kernel32.dll", "GetProcAddress",
     reinterpret_cast<void*>(&HookGetProcAddress)},
};

} // namespace

ComAudit::ComAudit(HMODULE module) {
    // Goes before the patching, so that no count or forced failure of an earlier audit reaches
    // this one.
    g_state = State();
    patches_ = std::make_unique<ImportPatches>(module, kTargets, g_next);
    // With nothing patched every count would stay 0 and could pass for a good result, so the test
    // fails here.
    if (patches_->empty()) {
        ADD_FAILURE() << "the module neither imports nor looks up the COM functions watched";
    }
}

ComAudit::~ComAudit() = default;

int ComAudit::Initialized() const {
    return g_state.initialized;
}
int ComAudit::InitCalls() const {
    return g_state.initCalls;
}
int ComAudit::Uninitialized() const {
    return g_state.uninitialized;
}
int ComAudit::Created() const {
    return g_state.created;
}
const std::vector<std::wstring>& ComAudit::Strings() const {
    return g_state.strings;
}
void ComAudit::FailCreation(HRESULT result) {
    g_state.failCreation = result;
}

} // namespace testsupport
