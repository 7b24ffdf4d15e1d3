// COM and OLE Automation for the operations that use them: loaded from the system folder by the
// first such operation and kept until the library is unloaded, so that a process that only loads
// the library, or calls the Gecko, tray and status exports, never maps ole32, oleaut32 and what
// they bring in (combase, rpcrt4).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>

namespace cordreg {

// ntdll is in every process; only its functions are looked up, it is never loaded here.
enum class SystemLibrary { kOle32, kOleAut32, kNtdll };

// Loads the library from the system folder by its full path: a bare name would be searched for
// in the application's folder and the current directory first, where anyone may have planted one.
// Null when it cannot be loaded. Hold the result for as long as anything from it is in use.
// The first successful load also keeps a reference of its own, given back by
// ReleaseSystemLibraries.
HMODULE LoadSystemLibrary(SystemLibrary library) noexcept;

// Gives back the references the first loads kept; called when the library is unloaded by
// FreeLibrary (at process exit the system unloads everything itself).
void ReleaseSystemLibraries() noexcept;

// The named function of the library when the library is loaded in the process (by this
// library's holder or by anyone else), else null; nothing is loaded here. Anything the library
// handed out (task memory, a BSTR, an interface) exists only while it is loaded, so the releasing
// functions below always find it when there is something to release.
FARPROC FindSystemFunction(SystemLibrary library, const char* name) noexcept;
// The same as a pointer of the function's type F.
template <typename F> F FindSystemFunctionAs(SystemLibrary library, const char* name) noexcept {
    return reinterpret_cast<F>(reinterpret_cast<void*>(FindSystemFunction(library, name)));
}

// The functions of ole32 and oleaut32 the library calls, found with FindSystemFunction. Each
// fails as the platform's does when it cannot allocate (null, E_OUTOFMEMORY) or, for the others,
// with CO_E_DLLNOTFOUND when its library is not loaded.
namespace ole {
void* TaskMemAlloc(SIZE_T size) noexcept;
void* TaskMemRealloc(void* block, SIZE_T size) noexcept;
void TaskMemFree(void* block) noexcept;
HRESULT Initialize() noexcept;
void Uninitialize() noexcept;
// StringFromGUID2: the characters written with the zero, 0 when they do not fit (or ole32 is not
// loaded).
int StringFromGuid(REFGUID guid, wchar_t* text, int capacity) noexcept;
HRESULT CreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                       void** out) noexcept;
BSTR AllocString(const wchar_t* text) noexcept;
void FreeString(BSTR text) noexcept;
HRESULT ClearVariant(VARIANT* value) noexcept;
HRESULT LoadTypeLibrary(const wchar_t* path, ITypeLib** library) noexcept;
HRESULT RegisterTypeLibrary(ITypeLib* library, const wchar_t* path,
                            const wchar_t* helpDirectory) noexcept;
// Older OLE Automation libraries lack UnRegisterTypeLib: then CO_E_DLLNOTFOUND as well.
HRESULT UnregisterTypeLibrary(REFGUID guid, WORD major, WORD minor, LCID lcid,
                              SYSKIND syskind) noexcept;
} // namespace ole

} // namespace cordreg
