// What a process holds: heap bytes in use, open handles, free TLS slots. Under Wine
// GetProcessMemoryInfo reports 0 private bytes and GetProcessHandleCount 0, so these are counted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace testsupport {

struct ProcessMeters {
    size_t heapBytes = 0; // busy blocks of every process heap (HeapWalk)
    size_t handles = 0;   // this process's entries in the system's handle table
    size_t freeTlsSlots = 0;
};

// Heap bytes in use, summed over GetProcessHeaps.
size_t HeapBytesInUse();
// Open handles: this process's entries in the system's handle table (SystemHandleInformation);
// where that cannot be read, every multiple of 4 below a bound that GetHandleInformation accepts.
size_t OpenHandleCount();
// TLS slots that TlsAlloc still hands out; each is freed again before returning.
size_t FreeTlsSlotCount();
ProcessMeters ReadProcessMeters();

std::string Describe(const ProcessMeters& meters);

} // namespace testsupport
