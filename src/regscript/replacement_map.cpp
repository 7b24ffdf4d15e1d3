// ReplacementMap: the ordered %NAME% replacements of one script run.
#include "regscript/script_engine_internal.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "common/owner.h"

namespace cordreg {
namespace {

// Keeps wide name and value pairs in an array of pointers that grows on demand, and looks them up
// by narrow name. Add copies both texts into task memory and appends the entry; Find scans from
// the start, converting each stored name to ANSI for the comparison. Clear deletes the entries but
// leaves the array and its capacity for further Adds.
constexpr UINT kInitialCapacity = 10;

wchar_t* CopyWide(const wchar_t* text) noexcept {
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(ole::TaskMemAlloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

// Compares a wide entry name, converted to the ANSI code page, with a narrow name. Names that
// fit 260 bytes (all real ones) are converted on the stack, longer ones into task memory.
bool NarrowNameEquals(const wchar_t* wide, const char* narrow) noexcept {
    char local[kNameBufferSize];
    // A result of 0 covers a name too long for the buffer and other failures alike; the size query
    // below tells them apart, giving 0 for a name that cannot be converted.
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, local, sizeof(local), nullptr, nullptr) != 0) {
        return lstrcmpiA(local, narrow) == 0;
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    UniqueTaskMem<char> converted;
    if (size <= 0 || !AllocateTaskMem(converted, static_cast<size_t>(size)) ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, converted.Get(), size, nullptr, nullptr) == 0) {
        return false;
    }
    return lstrcmpiA(converted.Get(), narrow) == 0;
}

} // namespace

struct ReplacementMap::Entry {
    UniqueTaskMem<wchar_t> name;
    UniqueTaskMem<wchar_t> value;
};

ReplacementMap::ReplacementMap() noexcept {
    entries_ = static_cast<Entry**>(std::malloc(kInitialCapacity * sizeof(Entry*)));
    capacity_ = entries_ != nullptr ? kInitialCapacity : 0;
}

// The entries are reachable only through the array, so they go first. The members, the allocator's
// library among them, are destroyed after this body.
ReplacementMap::~ReplacementMap() {
    Clear();
    std::free(entries_);
}

HRESULT ReplacementMap::Add(const wchar_t* name, const wchar_t* value) noexcept {
    if (name == nullptr || value == nullptr) {
        return E_INVALIDARG;
    }
    // Must come before the copies, which are made with that library's allocator.
    HoldSystemLibrary(taskAllocator_, SystemLibrary::kOle32);
    std::unique_ptr<Entry> entry(new (std::nothrow) Entry);
    if (!entry) {
        return E_OUTOFMEMORY;
    }
    entry->name.Reset(CopyWide(name));
    entry->value.Reset(CopyWide(value));
    if (!entry->name || !entry->value) {
        return E_OUTOFMEMORY;
    }
    if (count_ == capacity_) {
        const UINT grown = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
        // The first test catches a doubling that wraps around UINT, the second a byte count beyond
        // size_t. Capacity normally runs 10, 20, 40; after a failed allocation in the constructor
        // it starts from 0, and realloc of null allocates afresh.
        if (grown <= capacity_ || grown > static_cast<size_t>(-1) / sizeof(Entry*)) {
            return E_OUTOFMEMORY;
        }
        void* array = std::realloc(entries_, grown * sizeof(Entry*));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        entries_ = static_cast<Entry**>(array);
        capacity_ = grown;
    }
    // Ownership passes to the array only now that a slot is certain; on the earlier returns the
    // unique_ptr frees the entry and its copies.
    entries_[count_++] = entry.release();
    return S_OK;
}

const wchar_t* ReplacementMap::Find(const char* name) const noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    for (UINT i = 0; i < count_; ++i) {
        if (NarrowNameEquals(entries_[i]->name.Get(), name)) {
            return entries_[i]->value.Get();
        }
    }
    return nullptr;
}

void ReplacementMap::Clear() noexcept {
    for (UINT i = 0; i < count_; ++i) {
        delete entries_[i];
    }
    count_ = 0;
}

} // namespace cordreg
