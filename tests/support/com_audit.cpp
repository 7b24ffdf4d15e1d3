// Import-table hooks for COM accounting in the panel tests.
#include "support/com_audit.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <utility>

namespace testsupport {
namespace {

struct State {
    int initialized = 0;
    int initCalls = 0;
    int uninitialized = 0;
    int created = 0;
    HRESULT failCreation = S_OK;
    std::vector<std::wstring> strings;
};
State g_state;

// The library finds COM's functions by name in the loaded system libraries: the watched ones are
// handed out as their recorders. This is the real GetProcAddress, for the recorders' own
// look-ups, made afresh each call (the libraries may be loaded and unloaded between calls).
FARPROC(WINAPI* g_getProcAddress)(HMODULE, LPCSTR) = &GetProcAddress;

template <typename F> F Real(const char* dll, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(g_getProcAddress(GetModuleHandleA(dll), name)));
}

HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
    const auto real = Real<decltype(&CoInitialize)>("ole32.dll", "CoInitialize");
    const HRESULT r = real(reserved);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

HRESULT WINAPI HookCoInitializeEx(LPVOID reserved, DWORD model) {
    const auto real = Real<decltype(&CoInitializeEx)>("ole32.dll", "CoInitializeEx");
    const HRESULT r = real(reserved, model);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

void WINAPI HookCoUninitialize() {
    const auto real = Real<decltype(&CoUninitialize)>("ole32.dll", "CoUninitialize");
    ++g_state.uninitialized;
    real();
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* out) {
    const auto real = Real<decltype(&CoCreateInstance)>("ole32.dll", "CoCreateInstance");
    ++g_state.created;
    if (FAILED(g_state.failCreation)) {
        *out = nullptr;
        return g_state.failCreation;
    }
    return real(clsid, outer, context, iid, out);
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text) {
    const auto real = Real<decltype(&SysAllocString)>("oleaut32.dll", "SysAllocString");
    g_state.strings.push_back(text != nullptr ? text : L"<null>");
    return real(text);
}

struct Hook {
    const char* dll;
    const char* name;
    void* function;
};
const Hook kHooks[] = {
    {"ole32.dll", "CoInitialize", reinterpret_cast<void*>(&HookCoInitialize)},
    {"ole32.dll", "CoInitializeEx", reinterpret_cast<void*>(&HookCoInitializeEx)},
    {"ole32.dll", "CoUninitialize", reinterpret_cast<void*>(&HookCoUninitialize)},
    {"ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&HookCoCreateInstance)},
    {"oleaut32.dll", "SysAllocString", reinterpret_cast<void*>(&HookSysAllocString)},
};

FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) {
        for (const Hook& hook : kHooks) {
            if (std::strcmp(name, hook.name) == 0 && module == GetModuleHandleA(hook.dll)) {
                return reinterpret_cast<FARPROC>(hook.function);
            }
        }
    }
    return g_getProcAddress(module, name);
}

} // namespace

ComAudit::ComAudit(HMODULE module) {
    g_state = State();
    g_getProcAddress = Real<decltype(g_getProcAddress)>("kernel32.dll", "GetProcAddress");
    testsupport::ImportPatch lookup(module, "kernel32.dll", "GetProcAddress",
                                    reinterpret_cast<void*>(&HookGetProcAddress));
    if (lookup.patched()) {
        patches_.push_back(std::move(lookup));
    }
    for (const Hook& hook : kHooks) {
        testsupport::ImportPatch patch(module, hook.dll, hook.name, hook.function);
        if (patch.patched()) {
            patches_.push_back(std::move(patch));
        }
    }
    if (patches_.empty()) {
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
