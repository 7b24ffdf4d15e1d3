// Replaces imported functions of a module through its import address table: fault injection
// and call recording at the boundary the module itself calls.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace testsupport {

// Calls visit(dll, name, slot) for every slot of module's import address table; name is null
// for an import by ordinal or when the module keeps no name table.
template <typename Visit> void ForEachImportSlot(HMODULE module, Visit visit) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && desc->Name != 0; ++desc) {
        const char* dll = reinterpret_cast<const char*>(base + desc->Name);
        auto* iat = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        auto* names = desc->OriginalFirstThunk != 0
                          ? reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk)
                          : nullptr;
        for (size_t i = 0; iat[i].u1.Function != 0; ++i) {
            const char* name = nullptr;
            if (names != nullptr && !IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                name = reinterpret_cast<const char*>(
                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData)
                        ->Name);
            }
            visit(dll, name, reinterpret_cast<void**>(&iat[i].u1.Function));
        }
    }
}

// The system's own dll!name, for a replacement to call through to.
template <typename F> F SystemFunction(const char* dll, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name)));
}

// While it lives, one import slot holds replacement; the slot's old content comes back after.
class ImportPatch {
public:
    // The module's calls of dll!name (matched by import name; dll without regard to case).
    // patched() is false when the module does not import it by name.
    ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement);
    // One slot that ForEachImportSlot found.
    ImportPatch(void** slot, void* replacement);
    ~ImportPatch();
    ImportPatch(ImportPatch&& other) noexcept;
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    ImportPatch& operator=(ImportPatch&&) = delete;

    bool patched() const { return slot_ != nullptr; }
    // What the slot held before: the function (or an earlier patch) to call through to.
    void* original() const { return original_; }

private:
    void Write(void* value);
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

// One function a fault-injecting helper stands in for: dll!name is replaced by replacement, and
// what it replaced (the function to call through to) is kept in the helper's next[slot]. dll is
// unused for a function the module looks up at run time.
struct StandIn {
    int slot;
    const char* dll;
    const char* name;
    void* replacement;
};

// While it lives, each of the stand-ins that module imports by name is in place, and next[slot]
// holds what its import slot held; they are put back last first, so that stacked patches of one
// slot unwind in order.
class ImportPatches {
public:
    template <size_t N>
    ImportPatches(HMODULE module, const StandIn (&standIns)[N], void** next)
        : ImportPatches(module, standIns, N, next) {}
    ImportPatches(HMODULE module, const StandIn* standIns, size_t count, void** next);
    ~ImportPatches();
    ImportPatches(const ImportPatches&) = delete;
    ImportPatches& operator=(const ImportPatches&) = delete;

    // Whether the module imports none of the stand-ins by name.
    bool empty() const { return patches_.empty(); }

private:
    std::vector<ImportPatch> patches_;
};

// For a GetProcAddress stand-in: when name (not an ordinal) is one of standIns, keeps found in
// next[slot] and answers the stand-in; otherwise answers found.
FARPROC StandInFor(LPCSTR name, FARPROC found, const StandIn* standIns, size_t count, void** next);
template <size_t N>
FARPROC StandInFor(LPCSTR name, FARPROC found, const StandIn (&standIns)[N], void** next) {
    return StandInFor(name, found, standIns, N, next);
}

} // namespace testsupport
