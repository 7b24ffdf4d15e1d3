// ole32 and oleaut32 from the system folder, and their functions looked up by name.
#include "common/system_library.h"

#include <atomic>
#include <cstring>

namespace cordreg {
namespace {

const char* const kFileNames[] = {"\\ole32.dll", "\\oleaut32.dll", "\\ntdll.dll"};

// One reference to each library from its first load on, given back when the library is unloaded:
// mapping ole32 and what it brings in (combase, rpcrt4) takes milliseconds, more than all the
// registry work of a Make, and a caller that runs one export after another pays it once.
std::atomic<HMODULE> g_retained[sizeof(kFileNames) / sizeof(kFileNames[0])];

// The library's full path in the system folder; false when it does not fit.
bool SystemLibraryPath(SystemLibrary library, char (&path)[MAX_PATH]) noexcept {
    const char* file = kFileNames[static_cast<int>(library)];
    const size_t fileSize = std::strlen(file) + 1;
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + fileSize > MAX_PATH) {
        return false;
    }
    std::memcpy(path + length, file, fileSize);
    return true;
}

// The function's type is taken from the platform's declaration; decltype does not use it, so
// no import of it is made.
template <typename F> F Find(SystemLibrary library, const char* name) noexcept {
    return FindSystemFunctionAs<F>(library, name);
}

} // namespace

HMODULE LoadSystemLibrary(SystemLibrary library) noexcept {
    char path[MAX_PATH];
    if (!SystemLibraryPath(library, path)) {
        return nullptr;
    }
    const HMODULE module = LoadLibraryExA(path, nullptr, 0);
    std::atomic<HMODULE>& retained = g_retained[static_cast<int>(library)];
    if (module != nullptr && retained.load() == nullptr) {
        // GetModuleHandleExA without flags counts a reference, as a second load would.
        HMODULE reference = nullptr;
        HMODULE none = nullptr;
        if (GetModuleHandleExA(0, path, &reference) &&
            !retained.compare_exchange_strong(none, reference)) {
            FreeLibrary(reference); // another thread's reference came first
        }
    }
    return module;
}

void ReleaseSystemLibraries() noexcept {
    for (std::atomic<HMODULE>& retained : g_retained) {
        const HMODULE module = retained.exchange(nullptr);
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
}

FARPROC FindSystemFunction(SystemLibrary library, const char* name) noexcept {
    char path[MAX_PATH];
    if (!SystemLibraryPath(library, path)) {
        return nullptr;
    }
    const HMODULE module = GetModuleHandleA(path);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

namespace ole {

void* TaskMemAlloc(SIZE_T size) noexcept {
    const auto alloc = Find<decltype(&CoTaskMemAlloc)>(SystemLibrary::kOle32, "CoTaskMemAlloc");
    return alloc != nullptr ? alloc(size) : nullptr;
}

void* TaskMemRealloc(void* block, SIZE_T size) noexcept {
    const auto realloc =
        Find<decltype(&CoTaskMemRealloc)>(SystemLibrary::kOle32, "CoTaskMemRealloc");
    return realloc != nullptr ? realloc(block, size) : nullptr;
}

void TaskMemFree(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    const auto free = Find<decltype(&CoTaskMemFree)>(SystemLibrary::kOle32, "CoTaskMemFree");
    if (free != nullptr) {
        free(block);
    }
}

HRESULT Initialize() noexcept {
    const auto initialize = Find<decltype(&CoInitialize)>(SystemLibrary::kOle32, "CoInitialize");
    return initialize != nullptr ? initialize(nullptr) : CO_E_DLLNOTFOUND;
}

void Uninitialize() noexcept {
    const auto uninitialize =
        Find<decltype(&CoUninitialize)>(SystemLibrary::kOle32, "CoUninitialize");
    if (uninitialize != nullptr) {
        uninitialize();
    }
}

int StringFromGuid(REFGUID guid, wchar_t* text, int capacity) noexcept {
    const auto convert = Find<decltype(&StringFromGUID2)>(SystemLibrary::kOle32, "StringFromGUID2");
    return convert != nullptr ? convert(guid, text, capacity) : 0;
}

HRESULT CreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                       void** out) noexcept {
    const auto create =
        Find<decltype(&CoCreateInstance)>(SystemLibrary::kOle32, "CoCreateInstance");
    if (create == nullptr) {
        *out = nullptr;
        return CO_E_DLLNOTFOUND;
    }
    return create(classId, outer, context, iid, out);
}

BSTR AllocString(const wchar_t* text) noexcept {
    const auto alloc = Find<decltype(&SysAllocString)>(SystemLibrary::kOleAut32, "SysAllocString");
    return alloc != nullptr ? alloc(text) : nullptr;
}

void FreeString(BSTR text) noexcept {
    if (text == nullptr) {
        return;
    }
    const auto free = Find<decltype(&SysFreeString)>(SystemLibrary::kOleAut32, "SysFreeString");
    if (free != nullptr) {
        free(text);
    }
}

HRESULT ClearVariant(VARIANT* value) noexcept {
    if (V_VT(value) == VT_EMPTY) {
        return S_OK; // nothing of OLE Automation's is held
    }
    const auto clear = Find<decltype(&VariantClear)>(SystemLibrary::kOleAut32, "VariantClear");
    return clear != nullptr ? clear(value) : CO_E_DLLNOTFOUND;
}

HRESULT LoadTypeLibrary(const wchar_t* path, ITypeLib** library) noexcept {
    const auto load = Find<decltype(&LoadTypeLib)>(SystemLibrary::kOleAut32, "LoadTypeLib");
    if (load == nullptr) {
        *library = nullptr;
        return CO_E_DLLNOTFOUND;
    }
    return load(path, library);
}

HRESULT RegisterTypeLibrary(ITypeLib* library, const wchar_t* path,
                            const wchar_t* helpDirectory) noexcept {
    const auto registerLibrary =
        Find<decltype(&RegisterTypeLib)>(SystemLibrary::kOleAut32, "RegisterTypeLib");
    // RegisterTypeLib's parameters are not const in the platform's declaration; it only reads.
    return registerLibrary != nullptr ? registerLibrary(library, const_cast<wchar_t*>(path),
                                                        const_cast<wchar_t*>(helpDirectory))
                                      : CO_E_DLLNOTFOUND;
}

HRESULT UnregisterTypeLibrary(REFGUID guid, WORD major, WORD minor, LCID lcid,
                              SYSKIND syskind) noexcept {
    const auto unregister =
        Find<decltype(&UnRegisterTypeLib)>(SystemLibrary::kOleAut32, "UnRegisterTypeLib");
    return unregister != nullptr ? unregister(guid, major, minor, lcid, syskind) : CO_E_DLLNOTFOUND;
}

} // namespace ole
} // namespace cordreg
