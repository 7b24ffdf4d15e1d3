// One import of a module, swapped in its import address table and put back afterwards.
#include "support/import_patch.h"

#include <cstring>
#include <utility>

namespace testsupport {

ImportPatch::ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement) {
    ForEachImportSlot(module, [&](const char* slotDll, const char* slotName, void** slot) {
        if (slotName != nullptr && lstrcmpiA(slotDll, dll) == 0 && lstrcmpA(slotName, name) == 0) {
            slot_ = slot;
            original_ = *slot_;
            Write(replacement);
        }
    });
}

ImportPatch::ImportPatch(void** slot, void* replacement) : slot_(slot), original_(*slot) {
    Write(replacement);
}

ImportPatch::ImportPatch(ImportPatch&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), original_(other.original_) {}

ImportPatch::~ImportPatch() {
    if (slot_ != nullptr) {
        Write(original_);
    }
}

void ImportPatch::Write(void* value) {
    DWORD protect = 0;
    // The table may lie in a read-only page, so the page is writable just for the store.
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protect);
    *slot_ = value;
    VirtualProtect(slot_, sizeof(void*), protect, &protect);
}

ImportPatches::ImportPatches(HMODULE module, const StandIn* standIns, size_t count, void** next) {
    patches_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        ImportPatch patch(module, standIns[i].dll, standIns[i].name, standIns[i].replacement);
        if (patch.patched()) {
            next[standIns[i].slot] = patch.original();
            // The move nulls slot_ in the local patch, so its destructor does not undo the
            // replacement at the end of this pass.
            patches_.push_back(std::move(patch));
        }
    }
}

ImportPatches::~ImportPatches() {
    while (!patches_.empty()) {
        // A later patch of the same slot saved the earlier replacement, so it has to go first.
        patches_.pop_back(); // the last patch first
    }
}

FARPROC StandInFor(LPCSTR name, FARPROC found, const StandIn* standIns, size_t count, void** next) {
    // A zero high word marks an ordinal, which strcmp must not read as a pointer.
    if (found == nullptr || HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0) {
        return found;
    }
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, standIns[i].name) == 0) {
            next[standIns[i].slot] = reinterpret_cast<void*>(found);
            return reinterpret_cast<FARPROC>(standIns[i].replacement);
        }
    }
    return found;
}

} // namespace testsupport
