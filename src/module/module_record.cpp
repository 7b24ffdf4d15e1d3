// Setting up and tearing down the module record and walking its object table.
#include "module/module.h"

namespace cordreg {

// Sets up and tears down a module record and steps through its object table. Attach fills the
// record, creates its three locks and tells each class that has a callback; Detach releases cached
// class objects, repeats the callbacks with FALSE, then drops locks, termination nodes and heaps.
// Both walks, like the entry step itself, depend on the record's size field, which Attach reads
// but does not set, so it must be filled in beforehand.
HINSTANCE g_moduleHandle = nullptr;
ModuleRecord* g_moduleRecord = nullptr;

bool HasNineWordEntries(const ModuleRecord* record) {
    return record->size != kModuleRecordSizeShortEntries;
}

// Steps by pointer-sized words, not by sizeof(ObjectEntry): size 100 advances 7 words (28 bytes
// with 4-byte pointers), any other size, 132 included, 9 words (36 bytes).
ObjectEntry* NextObjectEntry(const ModuleRecord* record, ObjectEntry* entry) {
    const size_t words = HasNineWordEntries(record) ? 9 : 7;
    return reinterpret_cast<ObjectEntry*>(reinterpret_cast<void**>(entry) + words);
}

HRESULT ModuleRecord::Attach(ModuleRecord* record, ObjectEntry* table, HINSTANCE instance) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    record->objectTable = table;
    record->lockCount = 0;
    record->moduleInstance = instance;
    record->resourceInstance = instance;
    record->typeLibraryInstance = instance;
    record->heap = nullptr;
    InitializeCriticalSection(&record->firstLock);
    InitializeCriticalSection(&record->secondLock);
    InitializeCriticalSection(&record->classObjectLock);
    record->heapOwned = 1;
    record->heapCount = 0;
    record->heaps = nullptr;
    record->terminationList = nullptr;
    if (table != nullptr) {
        for (ObjectEntry* entry = table; entry->classId != nullptr;
             entry = NextObjectEntry(record, entry)) {
            // The width test must come first: in a seven-word entry classCallback would be word 8,
            // which is the next entry's registerClass.
            if (HasNineWordEntries(record) && entry->classCallback != nullptr) {
                entry->classCallback(TRUE);
            }
        }
    }
    return S_OK;
}

HRESULT ModuleRecord::Detach(ModuleRecord* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    if (record->objectTable != nullptr) {
        for (ObjectEntry* entry = record->objectTable; entry->classId != nullptr;
             entry = NextObjectEntry(record, entry)) {
            if (entry->classObject != nullptr) {
                entry->classObject->Release();
            }
            // Clearing the slot keeps a released pointer from being found in the table, which
            // outlives this call.
            entry->classObject = nullptr;
            if (HasNineWordEntries(record) && entry->classCallback != nullptr) {
                entry->classCallback(FALSE);
            }
        }
    }
    DeleteCriticalSection(&record->firstLock);
    DeleteCriticalSection(&record->secondLock);
    DeleteCriticalSection(&record->classObjectLock);
    // The three locks are already deleted here, so a callback must not enter them. Nodes are freed
    // with delete and so must come from new.
    for (TerminationNode* node = record->terminationList; node != nullptr;) {
        node->callback(node->argument);
        TerminationNode* next = node->next;
        delete node;
        node = next;
    }
    record->terminationList = nullptr;
    if (record->heap != nullptr && record->heapOwned) {
        if (record->heaps != nullptr) {
            for (UINT i = 0; i <= record->heapCount; ++i) {
                HeapDestroy(record->heaps[i]);
            }
        }
        HeapDestroy(record->heap);
    }
    return S_OK;
}

} // namespace cordreg
