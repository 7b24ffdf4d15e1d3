// Counting and failing a module's allocations through its import table.
#include "support/allocation_faults.h"

#include "support/import_patch.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace testsupport {
namespace {

struct State {
    std::mutex lock;
    bool active = false;
    AllocationFaults::Mode mode = AllocationFaults::Mode::Count;
    unsigned k = 0;
    unsigned percent = 0;
    unsigned random = 0;
    int calls = 0;
    int failures = 0;
    std::vector<const char*> names;
    std::vector<void*> callers;
    HMODULE module = nullptr;
    std::map<void*, const char*> blocks; // allocated while active, not released yet
};

State& state() {
    static State s;
    return s;
}

// Counts one allocation; true when it must fail.
bool Strike(const char* name, void* caller) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.active) {
        return false;
    }
    s.names.push_back(name);
    s.callers.push_back(caller);
    ++s.calls;
    bool fail = false;
    if (s.mode == AllocationFaults::Mode::FailAt) {
        // calls has already been raised, so k counts from 1 and only that one call fails; with k
        // at 0 none does.
        fail = static_cast<unsigned>(s.calls) == s.k;
    } else if (s.mode == AllocationFaults::Mode::Random) {
        // The constructor seeds this with k, so the same k repeats the same run of failures for
        // the same calls. Seed 1 gives 1103527590, whose upper half is 16838; modulo 100 that is
        // 38, so the first call fails when percent is 39 or more.
        s.random = s.random * 1103515245u + 12345u;
        fail = (s.random >> 16) % 100 < s.percent;
    }
    s.failures += fail ? 1 : 0;
    return fail;
}

void Allocated(void* block, const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null result, such as SysAllocString gives for null text, is not recorded, though Strike
    // has counted the call.
    if (s.active && block != nullptr) {
        s.blocks[block] = name;
    }
}

void Released(void* block) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Runs whether active or not. A null pointer or a block from before the recording is not in
    // the map, and erasing it does nothing.
    s.blocks.erase(block);
}

enum Slot {
    kMalloc,
    kCalloc,
    kRealloc,
    kFree,
    kGetProcAddress,
    kTaskAlloc,
    kTaskRealloc,
    kTaskFree,
    kAllocString,
    kAllocStringLen,
    kFreeString,
    kSlots
};
void* g_next[kSlots] = {};
template <typename F> F Next(Slot slot) {
    return reinterpret_cast<F>(g_next[slot]);
}

void* __cdecl FaultMalloc(size_t size) {
    if (Strike("malloc", __builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = Next<decltype(&FaultMalloc)>(kMalloc)(size);
    Allocated(block, "malloc");
    return block;
}

void* __cdecl FaultCalloc(size_t count, size_t size) {
    if (Strike("calloc", __builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = Next<decltype(&FaultCalloc)>(kCalloc)(count, size);
    Allocated(block, "calloc");
    return block;
}

void* __cdecl FaultRealloc(void* old, size_t size) {
    // A size of 0 releases the block, so it is neither counted nor made to fail.
    if (size != 0 && Strike("realloc", __builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr; // the old block stays
    }
    void* block = Next<decltype(&FaultRealloc)>(kRealloc)(old, size);
    // A failed resize leaves the old block alive and so keeps its record. The old record goes
    // before the new one is added: if the block was resized in place, both have the same address,
    // and the other order would lose it.
    if (block != nullptr || size == 0) {
        Released(old);
    }
    Allocated(block, "realloc");
    return block;
}

void __cdecl FaultFree(void* block) {
    // The record goes first: once the block is freed, another thread may be given the same
    // address, and a late erase would drop that thread's record.
    Released(block);
    Next<decltype(&FaultFree)>(kFree)(block);
}

void* WINAPI FaultTaskAlloc(SIZE_T size) {
    if (Strike("CoTaskMemAlloc", __builtin_return_address(0))) {
        return nullptr;
    }
    void* block = Next<decltype(&FaultTaskAlloc)>(kTaskAlloc)(size);
    Allocated(block, "CoTaskMemAlloc");
    return block;
}

void* WINAPI FaultTaskRealloc(void* old, SIZE_T size) {
    if (size != 0 && Strike("CoTaskMemRealloc", __builtin_return_address(0))) {
        return nullptr;
    }
    void* block = Next<decltype(&FaultTaskRealloc)>(kTaskRealloc)(old, size);
    // Same order and same conditions as in FaultRealloc.
    if (block != nullptr || size == 0) {
        Released(old);
    }
    Allocated(block, "CoTaskMemRealloc");
    return block;
}

void WINAPI FaultTaskFree(void* block) {
    Released(block);
    Next<decltype(&FaultTaskFree)>(kTaskFree)(block);
}

BSTR WINAPI FaultAllocString(const OLECHAR* text) {
    if (Strike("SysAllocString", __builtin_return_address(0))) {
        return nullptr;
    }
    BSTR block = Next<decltype(&FaultAllocString)>(kAllocString)(text);
    Allocated(block, "SysAllocString");
    return block;
}

BSTR WINAPI FaultAllocStringLen(const OLECHAR* text, UINT length) {
    if (Strike("SysAllocStringLen", __builtin_return_address(0))) {
        return nullptr;
    }
    BSTR block = Next<decltype(&FaultAllocStringLen)>(kAllocStringLen)(text, length);
    Allocated(block, "SysAllocStringLen");
    return block;
}

void WINAPI FaultFreeString(BSTR text) {
    Released(text);
    Next<decltype(&FaultFreeString)>(kFreeString)(text);
}

const StandIn kLookedUp[] = {
    {kTaskAlloc, nullptr, "CoTaskMemAlloc", reinterpret_cast<void*>(&FaultTaskAlloc)},
    {kTaskRealloc, nullptr, "CoTaskMemRealloc", reinterpret_cast<void*>(&FaultTaskRealloc)},
    {kTaskFree, nullptr, "CoTaskMemFree", reinterpret_cast<void*>(&FaultTaskFree)},
    {kAllocString, nullptr, "SysAllocString", reinterpret_cast<void*>(&FaultAllocString)},
    {kAllocStringLen, nullptr, "SysAllocStringLen", reinterpret_cast<void*>(&FaultAllocStringLen)},
    {kFreeString, nullptr, "SysFreeString", reinterpret_cast<void*>(&FaultFreeString)},
};

// ole32's and oleaut32's functions are looked up at run time: the lookup hands out the stand-ins.
FARPROC WINAPI FaultGetProcAddress(HMODULE module, LPCSTR name) {
    // The real lookup runs first, and StandInFor gets its result together with the name.
    return StandInFor(name, Next<decltype(&FaultGetProcAddress)>(kGetProcAddress)(module, name),
                      kLookedUp, g_next);
}

const StandIn kTargets[] = {
    {kMalloc, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&FaultMalloc)},
    {kCalloc, "msvcrt.dll", "calloc", reinterpret_cast<void*>(&FaultCalloc)},
    {kRealloc, "msvcrt.dll", "realloc", reinterpret_cast<void*>(&FaultRealloc)},
    {kFree, "msvcrt.dll", "free", reinterpret_cast<void*>(&FaultFree)},
    {kGetProcAddress, "kernel32.dll", "GetProcAddress",
     reinterpret_cast<void*>(&FaultGetProcAddress)},
};

} // namespace

AllocationFaults::AllocationFaults(HMODULE module, Mode mode, unsigned k, unsigned percent)
    : patches_(std::make_unique<ImportPatches>(module, kTargets, g_next)) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = true;
    s.mode = mode;
    s.k = k;
    s.percent = percent;
    s.random = k;
    s.calls = 0;
    s.failures = 0;
    s.names.clear();
    s.callers.clear();
    s.module = module;
    s.blocks.clear();
}

AllocationFaults::~AllocationFaults() {
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().active = false;
    } // the patches go after this, the last first
}

int AllocationFaults::Calls() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().calls;
}

int AllocationFaults::Failures() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().failures;
}

std::string AllocationFaults::Name(int k) const {
    std::lock_guard<std::mutex> guard(state().lock);
    const State& s = state();
    // k counts from 1, as the constructor's k does, so the number that made a call fail also names
    // it.
    if (k < 1 || static_cast<size_t>(k) > s.names.size()) {
        return "";
    }
    char text[96];
    // The offset from the module's base stays the same wherever the module is loaded: a caller at
    // 0x10001234 with base 0x10000000 reads "malloc from +0x1234".
    std::snprintf(text, sizeof(text), "%s from +0x%lx", s.names[k - 1],
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(s.callers[k - 1]) -
                                             reinterpret_cast<ULONG_PTR>(s.module)));
    return text;
}

size_t AllocationFaults::Outstanding() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().blocks.size();
}

} // namespace testsupport
