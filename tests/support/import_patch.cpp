// One import of a module, swapped in its import address table and put back afterwards.
#include "support/import_patch.h"

namespace testsupport {

ImportPatch::ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && desc->Name != 0; ++desc) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) {
            continue;
        }
        auto* iat = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        for (size_t i = 0; iat[i].u1.Function != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal) ||
                lstrcmpA(
                    reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData)->Name,
                    name) != 0) {
                continue;
            }
            slot_ = reinterpret_cast<void**>(&iat[i].u1.Function);
            original_ = *slot_;
            Write(replacement);
        }
    }
}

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
