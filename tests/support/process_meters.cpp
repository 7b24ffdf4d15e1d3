// Counts a process's heap bytes, handles and free TLS slots by walking and probing.
#include "support/process_meters.h"

#include <vector>

namespace testsupport {
namespace {

// Wine hands out handle values from 4 upwards, densely; a test process holds a few hundred.
constexpr uintptr_t kHandleProbeLimit = 0x10000;
// Windows has 64 + 1024 slots; Wine the same.
constexpr size_t kTlsSlotLimit = 1088;

} // namespace

size_t HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    size_t bytes = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) {
            continue;
        }
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return bytes;
}

size_t OpenHandleCount() {
    size_t count = 0;
    for (uintptr_t value = 4; value < kHandleProbeLimit; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

size_t FreeTlsSlotCount() {
    std::vector<DWORD> slots;
    slots.reserve(kTlsSlotLimit);
    for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) {
        slots.push_back(slot);
    }
    for (DWORD slot : slots) {
        TlsFree(slot);
    }
    return slots.size();
}

ProcessMeters ReadProcessMeters() {
    ProcessMeters meters;
    meters.freeTlsSlots = FreeTlsSlotCount();
    meters.handles = OpenHandleCount();
    meters.heapBytes = HeapBytesInUse();
    return meters;
}

std::string Describe(const ProcessMeters& meters) {
    return std::to_string(meters.heapBytes) + " heap bytes, " + std::to_string(meters.handles) +
           " handles, " + std::to_string(meters.freeTlsSlots) + " free TLS slots";
}

} // namespace testsupport
