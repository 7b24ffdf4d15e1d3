// One import of a module, swapped in its import address table and put back afterwards.
#include "support/import_patch.h"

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
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protect);
    *slot_ = value;
    VirtualProtect(slot_, sizeof(void*), protect, &protect);
}

} // namespace testsupport
