// Owners for what COM registration holds: BSTRs, interface pointers, TLIBATTRs, modules, locks.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

namespace cordreg {

// Owns one BSTR; the empty holder holds null. Freed with SysFreeString.
class BstrHolder {
public:
    BstrHolder() = default;
    explicit BstrHolder(BSTR text) : text_(text) {}
    ~BstrHolder() { SysFreeString(text_); }
    BstrHolder(const BstrHolder&) = delete;
    BstrHolder& operator=(const BstrHolder&) = delete;

    BSTR Get() const { return text_; }
    // The slot for a function that hands out a BSTR; whatever was held is freed first.
    BSTR* Put() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    BSTR Release() {
        BSTR text = text_;
        text_ = nullptr;
        return text;
    }
    explicit operator bool() const { return text_ != nullptr; }

private:
    BSTR text_ = nullptr;
};

// Owns one reference to a COM interface; the empty holder holds null.
template <typename Interface> class ComHolder {
public:
    ComHolder() = default;
    ~ComHolder() { Reset(); }
    ComHolder(const ComHolder&) = delete;
    ComHolder& operator=(const ComHolder&) = delete;

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    // The slot for a function that hands out a reference; whatever was held is released first.
    Interface** Put() {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    Interface* Release() {
        Interface* pointer = pointer_;
        pointer_ = nullptr;
        return pointer;
    }
    void Reset() {
        if (pointer_ != nullptr) {
            Interface* pointer = pointer_;
            pointer_ = nullptr;
            pointer->Release();
        }
    }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

// Owns the attributes GetLibAttr handed out, given back with ReleaseTLibAttr on the same library.
// The library must outlive the holder.
class LibAttrHolder {
public:
    explicit LibAttrHolder(ITypeLib* library) : library_(library) {}
    ~LibAttrHolder() {
        if (attributes_ != nullptr) {
            library_->ReleaseTLibAttr(attributes_);
        }
    }
    LibAttrHolder(const LibAttrHolder&) = delete;
    LibAttrHolder& operator=(const LibAttrHolder&) = delete;

    // Asks the library for its attributes; on failure the holder stays empty.
    HRESULT Fetch() {
        if (attributes_ != nullptr) {
            library_->ReleaseTLibAttr(attributes_);
            attributes_ = nullptr;
        }
        return library_->GetLibAttr(&attributes_);
    }
    const TLIBATTR* operator->() const { return attributes_; }
    explicit operator bool() const { return attributes_ != nullptr; }

private:
    ITypeLib* library_;
    TLIBATTR* attributes_ = nullptr;
};

// Owns one module reference from LoadLibraryEx; freed with FreeLibrary.
class ModuleHolder {
public:
    explicit ModuleHolder(HMODULE module) : module_(module) {}
    ~ModuleHolder() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;

    HMODULE Get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }

private:
    HMODULE module_;
};

// Holds a critical section entered for one scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) : section_(section) {
        EnterCriticalSection(section_);
    }
    ~CriticalSectionGuard() { LeaveCriticalSection(section_); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* section_;
};

} // namespace cordreg
