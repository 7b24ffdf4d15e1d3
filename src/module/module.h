// The module handle and the process-wide module record with its object table.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace cordreg {

// A class's component category: kind 1 names a category the class implements, any other nonzero
// kind one it requires; kind 0 ends a map.
struct CategoryMapEntry {
    DWORD kind;
    const GUID* category;
};

// One entry of the object table: nine pointer-sized words. A null class id ends the table.
struct ObjectEntry {
    const CLSID* classId;
    HRESULT(WINAPI* registerClass)(BOOL doRegister);
    HRESULT(WINAPI* createClassObject)(void* factoryArgument, REFIID iid, void** out);
    void* factoryArgument;
    IUnknown* classObject;
    void* unused;
    BOOL(WINAPI* isExcluded)();
    const CategoryMapEntry*(WINAPI* categoryMap)();
    void(WINAPI* classCallback)(BOOL attaching);
};

// Runs a callback with its argument when the module detaches.
struct TerminationNode {
    void(WINAPI* callback)(DWORD_PTR argument);
    DWORD_PTR argument;
    TerminationNode* next;
};

inline constexpr UINT kModuleRecordSize = 132;
inline constexpr UINT kModuleRecordSizeShortEntries = 100; // entries of seven words
inline constexpr DWORD kModuleBuildNumber = 0x300;

struct ModuleRecord {
    UINT size;
    HINSTANCE moduleInstance;
    HINSTANCE resourceInstance;
    HINSTANCE typeLibraryInstance;
    ObjectEntry* objectTable;
    LONG lockCount;
    HANDLE heap;
    CRITICAL_SECTION firstLock;
    CRITICAL_SECTION secondLock;
    CRITICAL_SECTION classObjectLock;
    DWORD buildNumber;
    BYTE heapOwned;
    const GUID* versionMarker;
    UINT heapCount;
    HANDLE* heaps;
    TerminationNode* terminationList;

    static HRESULT Attach(ModuleRecord* record, ObjectEntry* table, HINSTANCE instance);
    static HRESULT Detach(ModuleRecord* record);
};

// The entry after entry in record's table: the record's size selects the entry width.
ObjectEntry* NextObjectEntry(const ModuleRecord* record, ObjectEntry* entry);
// Seven-word entries end at the exclusion test: they have no category map and no class callback.
bool HasNineWordEntries(const ModuleRecord* record);

// The library's instance handle, written on every call of the entry point.
extern HINSTANCE g_moduleHandle;
// The process-wide module record, set at process attach.
extern ModuleRecord* g_moduleRecord;

} // namespace cordreg
