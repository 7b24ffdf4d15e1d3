// Counts a process's heap bytes, handles and free TLS slots by walking, reading the handle table
// and probing.
#include "support/process_meters.h"

#include "common/system_library.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

namespace testsupport {
namespace {

// Wine hands out handle values from 4 upwards, densely; a test process holds a few hundred.
constexpr uintptr_t kHandleProbeLimit = 0x10000;
// NtQuerySystemInformation's answer when the buffer is too small for the handle table.
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
// The table holds every process's handles: far below this.
constexpr size_t kTableLimit = 64 * 1024 * 1024;

// This process's entries in the system's handle table: one wineserver request, where probing
// every handle value with GetHandleInformation is 16,000 requests (over a second under Wine).
// False when the table cannot be read.
bool CountInHandleTable(size_t* count) {
    using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
    const auto query = cordreg::FindSystemFunctionAs<QuerySystemInformation>(
        cordreg::SystemLibrary::kNtdll, "NtQuerySystemInformation");
    if (query == nullptr) {
        return false;
    }
    std::vector<unsigned char> buffer(64 * 1024);
    NTSTATUS status = kInfoLengthMismatch;
    while (status == kInfoLengthMismatch && buffer.size() <= kTableLimit) {
        ULONG needed = 0;
        status = query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                       &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
        }
    }
    if (status != 0) {
        return false;
    }
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    *count = 0;
    for (ULONG i = 0; i < table->Count; ++i) {
        if (table->Handle[i].OwnerPid == self) {
            ++*count;
        }
    }
    return true;
}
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
    if (CountInHandleTable(&count)) {
        return count;
    }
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
