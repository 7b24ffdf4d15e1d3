// Import-table hooks for COM accounting in the panel tests.
#include "com_audit.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstring>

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

template <typename F> F Real(const char* dll, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name)));
}

HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
    static const auto real = Real<decltype(&CoInitialize)>("ole32.dll", "CoInitialize");
    const HRESULT r = real(reserved);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

HRESULT WINAPI HookCoInitializeEx(LPVOID reserved, DWORD model) {
    static const auto real = Real<decltype(&CoInitializeEx)>("ole32.dll", "CoInitializeEx");
    const HRESULT r = real(reserved, model);
    ++g_state.initCalls;
    g_state.initialized += SUCCEEDED(r) ? 1 : 0;
    return r;
}

void WINAPI HookCoUninitialize() {
    static const auto real = Real<decltype(&CoUninitialize)>("ole32.dll", "CoUninitialize");
    ++g_state.uninitialized;
    real();
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* out) {
    static const auto real = Real<decltype(&CoCreateInstance)>("ole32.dll", "CoCreateInstance");
    ++g_state.created;
    if (FAILED(g_state.failCreation)) {
        *out = nullptr;
        return g_state.failCreation;
    }
    return real(clsid, outer, context, iid, out);
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text) {
    static const auto real = Real<decltype(&SysAllocString)>("oleaut32.dll", "SysAllocString");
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
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && imp->Name != 0; ++imp) {
        const char* dll = reinterpret_cast<const char*>(base + imp->Name);
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Hook& hook : kHooks) {
                if (lstrcmpiA(dll, hook.dll) != 0 ||
                    std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0) {
                    continue;
                }
                void** slot = reinterpret_cast<void**>(&slots->u1.Function);
                DWORD old = 0;
                VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
                patches_.push_back({slot, *slot});
                *slot = hook.function;
                VirtualProtect(slot, sizeof(void*), old, &old);
            }
        }
    }
    if (patches_.empty()) {
        ADD_FAILURE() << "the module imports none of the COM functions watched";
    }
}

ComAudit::~ComAudit() {
    for (const Patch& p : patches_) {
        DWORD old = 0;
        VirtualProtect(p.slot, sizeof(void*), PAGE_READWRITE, &old);
        *p.slot = p.original;
        VirtualProtect(p.slot, sizeof(void*), old, &old);
    }
}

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
