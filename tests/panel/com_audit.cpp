// Import-table hooks for COM accounting in the panel tests.
#include "com_audit.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace paneltest {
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

HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
    static const auto real =
        testsupport::SystemFunction<decltype(&CoInitialize)>("ole32.dll", "CoInitialize");
    const HRESULT r = real(reserved);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

HRESULT WINAPI HookCoInitializeEx(LPVOID reserved, DWORD model) {
    static const auto real =
        testsupport::SystemFunction<decltype(&CoInitializeEx)>("ole32.dll", "CoInitializeEx");
    const HRESULT r = real(reserved, model);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

void WINAPI HookCoUninitialize() {
    static const auto real =
        testsupport::SystemFunction<decltype(&CoUninitialize)>("ole32.dll", "CoUninitialize");
    ++g_state.uninitialized;
    real();
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* out) {
    static const auto real =
        testsupport::SystemFunction<decltype(&CoCreateInstance)>("ole32.dll", "CoCreateInstance");
    ++g_state.created;
    if (FAILED(g_state.failCreation)) {
        *out = nullptr;
        return g_state.failCreation;
    }
    return real(clsid, outer, context, iid, out);
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text) {
    static const auto real =
        testsupport::SystemFunction<decltype(&SysAllocString)>("oleaut32.dll", "SysAllocString");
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

} // namespace

ComAudit::ComAudit(HMODULE module) {
    g_state = State();
    for (const Hook& hook : kHooks) {
        testsupport::ImportPatch patch(module, hook.dll, hook.name, hook.function);
        if (patch.patched()) {
            patches_.push_back(std::move(patch));
        }
    }
    if (patches_.empty()) {
        ADD_FAILURE() << "the module imports none of the COM functions watched";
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

} // namespace paneltest
