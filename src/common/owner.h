// The one owner family: Owner<Traits> holds one handle and closes it exactly once.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>

#include <utility>

#include "common/system_library.h"

namespace cordreg {

// Traits name the handle type, its invalid value and how a valid one is closed:
//   using Handle = ...;
//   static Handle Invalid() noexcept;
//   static bool IsValid(const Handle&) noexcept;
//   static void Close(Handle) noexcept;
// The vocabulary: Get() lends the handle; Put() is the out-parameter slot (what was held is closed
// first); Address() lends the held value in place, for calls that read it through a pointer;
// Release() gives the handle up unclosed; Reset(h) closes what was held and takes h.
template <typename Traits> class Owner {
public:
    using Handle = typename Traits::Handle;

    Owner() noexcept : handle_(Traits::Invalid()) {}
    explicit Owner(Handle handle) noexcept : handle_(handle) {}
    ~Owner() { Close(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& other) noexcept : handle_(other.Release()) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    Handle Get() const noexcept { return handle_; }
    Handle operator->() const noexcept { return handle_; }
    Handle* Put() noexcept {
        Close();
        return &handle_;
    }
    Handle* Address() noexcept { return &handle_; }
    Handle Release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
    void Reset(Handle handle = Traits::Invalid()) noexcept {
        Close();
        handle_ = handle;
    }
    explicit operator bool() const noexcept { return Traits::IsValid(handle_); }

private:
    void Close() noexcept {
        // Emptied before the close: a close that calls back finds the owner empty.
        const Handle held = std::exchange(handle_, Traits::Invalid());
        if (Traits::IsValid(held)) {
            Traits::Close(held);
        }
    }

    Handle handle_;
};

// Traits of a handle whose invalid value is null.
template <typename H, void (*CloseFunction)(H)> struct NullHandleTraits {
    using Handle = H;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr; }
    static void Close(Handle handle) noexcept { CloseFunction(handle); }
};

namespace owner_detail {
// The close functions are wrapped: their own results are of no use to an owner going away.
inline void UnloadModule(HMODULE module) noexcept {
    FreeLibrary(module);
}
inline void FreeText(BSTR text) noexcept {
    ole::FreeString(text);
}
template <typename T> void FreeTaskMem(T* block) noexcept {
    ole::TaskMemFree(block);
}
template <typename I> void ReleaseInterface(I* pointer) noexcept {
    pointer->Release();
}
inline void LeaveSection(CRITICAL_SECTION* section) noexcept {
    LeaveCriticalSection(section);
}
inline void LeaveLevel(int* depth) noexcept {
    --*depth;
}
inline void CloseKernelObject(HANDLE object) noexcept {
    CloseHandle(object);
}
inline void ReleaseOwnedMutex(HANDLE mutex) noexcept {
    ReleaseMutex(mutex);
}
inline void FreeLocal(void* block) noexcept {
    LocalFree(block);
}

struct FindTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle handle) noexcept { return handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { FindClose(handle); }
};

// CreateFile's handles: its failure value is INVALID_HANDLE_VALUE, not null.
struct FileTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle handle) noexcept { return handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { CloseHandle(handle); }
};

struct VariantTraits {
    using Handle = VARIANT;
    static Handle Invalid() noexcept {
        VARIANT value = {}; // as VariantInit leaves it: VT_EMPTY
        V_VT(&value) = VT_EMPTY;
        return value;
    }
    static bool IsValid(const Handle& value) noexcept { return V_VT(&value) != VT_EMPTY; }
    static void Close(Handle value) noexcept { ole::ClearVariant(&value); }
};

// Attributes GetLibAttr handed out, given back to the library that handed them out.
struct LibAttr {
    ITypeLib* library;
    TLIBATTR* attributes;
};
struct LibAttrTraits {
    using Handle = LibAttr;
    static Handle Invalid() noexcept { return {nullptr, nullptr}; }
    static bool IsValid(const Handle& held) noexcept { return held.attributes != nullptr; }
    static void Close(Handle held) noexcept { held.library->ReleaseTLibAttr(held.attributes); }
};

// Attributes GetTypeAttr handed out, given back to the type description that handed them out.
struct TypeAttr {
    ITypeInfo* type;
    TYPEATTR* attributes;
};
struct TypeAttrTraits {
    using Handle = TypeAttr;
    static Handle Invalid() noexcept { return {nullptr, nullptr}; }
    static bool IsValid(const Handle& held) noexcept { return held.attributes != nullptr; }
    static void Close(Handle held) noexcept { held.type->ReleaseTypeAttr(held.attributes); }
};

// CoInitialize's result: a success of either kind (S_OK, S_FALSE) is balanced by CoUninitialize;
// a failure (RPC_E_CHANGED_MODE: the thread is in another apartment) leaves COM as it was.
struct ApartmentTraits {
    using Handle = HRESULT;
    static Handle Invalid() noexcept { return E_FAIL; }
    static bool IsValid(Handle result) noexcept { return SUCCEEDED(result); }
    static void Close(Handle) noexcept { ole::Uninitialize(); }
};
} // namespace owner_detail

using UniqueModule = Owner<NullHandleTraits<HMODULE, owner_detail::UnloadModule>>;
using UniqueBstr = Owner<NullHandleTraits<BSTR, owner_detail::FreeText>>;
template <typename T>
using UniqueTaskMem = Owner<NullHandleTraits<T*, owner_detail::FreeTaskMem<T>>>;
template <typename I>
using UniqueCom = Owner<NullHandleTraits<I*, owner_detail::ReleaseInterface<I>>>;
using UniqueFind = Owner<owner_detail::FindTraits>;
using UniqueFile = Owner<owner_detail::FileTraits>;
// A kernel object whose invalid value is null (a mutex, an event, a process), and a mutex this
// thread owns, released at the end of the owner's scope.
using UniqueKernelObject = Owner<NullHandleTraits<HANDLE, owner_detail::CloseKernelObject>>;
using UniqueMutexOwnership = Owner<NullHandleTraits<HANDLE, owner_detail::ReleaseOwnedMutex>>;
// A block from LocalAlloc (what security descriptor conversions hand out).
using UniqueLocal = Owner<NullHandleTraits<void*, owner_detail::FreeLocal>>;
using UniqueVariant = Owner<owner_detail::VariantTraits>;
using LibAttr = owner_detail::LibAttr;
using UniqueLibAttr = Owner<owner_detail::LibAttrTraits>;
using TypeAttr = owner_detail::TypeAttr;
using UniqueTypeAttr = Owner<owner_detail::TypeAttrTraits>;
using UniqueApartment = Owner<owner_detail::ApartmentTraits>;
// A critical section entered for one scope, and a nesting level held for one scope.
using UniqueSectionLock = Owner<NullHandleTraits<CRITICAL_SECTION*, owner_detail::LeaveSection>>;
using UniqueLevel = Owner<NullHandleTraits<int*, owner_detail::LeaveLevel>>;

// COM and OLE Automation held for the span of one operation that uses them (registration, the
// browser window); the first load of each also keeps them until the library is unloaded
// (LoadSystemLibrary).
struct ComLibraries {
    UniqueModule com{LoadSystemLibrary(SystemLibrary::kOle32)};
    UniqueModule automation{LoadSystemLibrary(SystemLibrary::kOleAut32)};
};

// Loads the system library into holder unless it holds it already: for an object that needs the
// library only once it allocates from it.
inline void HoldSystemLibrary(UniqueModule& holder, SystemLibrary library) noexcept {
    if (!holder) {
        holder.Reset(LoadSystemLibrary(library));
    }
}

// The void** slot COM's creation and query functions take, for an interface owner.
template <typename I> void** PutVoid(UniqueCom<I>& owner) noexcept {
    return reinterpret_cast<void**>(owner.Put());
}

// Enters section and returns the owner that leaves it.
inline UniqueSectionLock EnterSection(CRITICAL_SECTION* section) noexcept {
    EnterCriticalSection(section);
    return UniqueSectionLock(section);
}

// Counts one more level of depth and returns the owner that counts it off again.
inline UniqueLevel EnterLevel(int& depth) noexcept {
    ++depth;
    return UniqueLevel(&depth);
}

// Allocates count elements of task memory in place of what owner held; false (and empty) when
// the size overflows or the allocation fails.
template <typename T> bool AllocateTaskMem(UniqueTaskMem<T>& owner, size_t count) noexcept {
    owner.Reset();
    if (count > static_cast<size_t>(-1) / sizeof(T)) {
        return false;
    }
    owner.Reset(static_cast<T*>(ole::TaskMemAlloc(count * sizeof(T))));
    return static_cast<bool>(owner);
}

// Grows the block to count elements with CoTaskMemRealloc; on failure the old block stays.
template <typename T> bool GrowTaskMem(UniqueTaskMem<T>& owner, size_t count) noexcept {
    if (count > static_cast<size_t>(-1) / sizeof(T)) {
        return false;
    }
    void* grown = ole::TaskMemRealloc(owner.Get(), count * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    owner.Release(); // CoTaskMemRealloc freed or moved it
    owner.Reset(static_cast<T*>(grown));
    return true;
}

} // namespace cordreg
