// Owners of the script engine's COM task memory and of a library loaded as a data file.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstddef>

namespace cordreg {

// Owns one block from CoTaskMemAlloc; the empty holder holds null.
template <typename T> class TaskMemHolder {
public:
    TaskMemHolder() = default;
    explicit TaskMemHolder(T* block) noexcept : block_(block) {}
    ~TaskMemHolder() { CoTaskMemFree(block_); }
    TaskMemHolder(const TaskMemHolder&) = delete;
    TaskMemHolder& operator=(const TaskMemHolder&) = delete;

    // Allocates count elements in place of what was held; false (and empty) when that fails.
    bool Allocate(size_t count) noexcept {
        Reset(nullptr);
        if (count > static_cast<size_t>(-1) / sizeof(T)) {
            return false;
        }
        block_ = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
        return block_ != nullptr;
    }
    // Grows the block to count elements with CoTaskMemRealloc; on failure the old block stays.
    bool Grow(size_t count) noexcept {
        if (count > static_cast<size_t>(-1) / sizeof(T)) {
            return false;
        }
        void* grown = CoTaskMemRealloc(block_, count * sizeof(T));
        if (grown == nullptr) {
            return false;
        }
        block_ = static_cast<T*>(grown);
        return true;
    }
    void Reset(T* block) noexcept {
        CoTaskMemFree(block_);
        block_ = block;
    }
    T* Release() noexcept {
        T* released = block_;
        block_ = nullptr;
        return released;
    }
    T* Get() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

private:
    T* block_ = nullptr;
};

// Owns one module handle from LoadLibraryExA and frees it with FreeLibrary.
class ModuleHolder {
public:
    explicit ModuleHolder(HMODULE module) noexcept : module_(module) {}
    ~ModuleHolder() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;

    HMODULE Get() const noexcept { return module_; }
    explicit operator bool() const noexcept { return module_ != nullptr; }

private:
    HMODULE module_ = nullptr;
};

} // namespace cordreg
