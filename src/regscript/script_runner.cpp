// The script resource runner: the module path as "Module", the script resource, the interpreter.
#include "regscript/regscript.h"
#include "regscript/script_engine_internal.h"

#include <cstring>

#include "common/owner.h"
#include "common/result.h"

namespace cordreg {

HRESULT RunScriptResource(const ReplacementMap& map, const wchar_t* modulePath, UINT id,
                          const wchar_t* type, BOOL registerMode) noexcept {
    if (modulePath == nullptr || type == nullptr) {
        return E_INVALIDARG;
    }
    char typeName[kNameBufferSize];
    char path[kNameBufferSize];
    if (WideCharToMultiByte(CP_ACP, 0, type, -1, typeName, sizeof(typeName), nullptr, nullptr) ==
            0 ||
        WideCharToMultiByte(CP_ACP, 0, modulePath, -1, path, sizeof(path), nullptr, nullptr) == 0) {
        return LastErrorResult();
    }
    // As a data file: nothing of the library runs, and any module with resources will do.
    UniqueModule module(LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) {
        return LastErrorResult();
    }
    const HRSRC resource = FindResourceA(module.Get(), MAKEINTRESOURCEA(id & 0xFFFF), typeName);
    if (resource == nullptr) {
        return LastErrorResult();
    }
    const HGLOBAL loaded = LoadResource(module.Get(), resource);
    if (loaded == nullptr) {
        return LastErrorResult();
    }
    const DWORD size = SizeofResource(module.Get(), resource);
    const char* data = static_cast<const char*>(LockResource(loaded));
    if (data == nullptr && size != 0) {
        return LastErrorResult();
    }
    // The interpreter reads up to a terminating zero; resources are stored without one as a
    // rule, so the text is copied once and terminated unless it already ends with a zero.
    const char* text = "";
    const UniqueModule taskAllocator(LoadSystemLibrary(SystemLibrary::kOle32));
    UniqueTaskMem<char> copy;
    if (size != 0 && data[size - 1] == '\0') {
        text = data;
    } else if (size != 0) {
        if (!AllocateTaskMem(copy, static_cast<size_t>(size) + 1)) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy.Get(), data, size);
        copy.Get()[size] = '\0';
        text = copy.Get();
    }
    ScriptInterpreter interpreter(&map);
    return interpreter.Run(text, registerMode);
}

namespace {

// The path the script sees as %MODULE%: the full path of the record's module, or, for the
// process's executable, its short form.
HRESULT ChooseModulePath(const ModuleRecord& record, char (&path)[kNameBufferSize]) noexcept {
    const DWORD length = GetModuleFileNameA(record.moduleInstance, path, sizeof(path));
    if (length == 0) {
        return LastErrorResult();
    }
    if (length >= sizeof(path)) {
        return E_OUTOFMEMORY; // cut to fit: no path to give the script or the loader
    }
    if (record.moduleInstance != nullptr && record.moduleInstance != GetModuleHandleA(nullptr)) {
        return S_OK;
    }
    char shortPath[kNameBufferSize];
    const DWORD shortLength = GetShortPathNameA(path, shortPath, sizeof(shortPath));
    if (shortLength >= sizeof(shortPath)) {
        return E_OUTOFMEMORY;
    }
    if (shortLength != 0) {
        std::memcpy(path, shortPath, shortLength + 1);
    }
    return S_OK;
}

} // namespace

HRESULT RunRegistryScript(const ModuleRecord* record, UINT id, BOOL registerMode,
                          const ReplacementEntry* entries) {
    try {
        if (record == nullptr) {
            return E_INVALIDARG;
        }
        ReplacementMap map;
        char path[kNameBufferSize];
        CORDREG_RETURN_IF_FAILED(ChooseModulePath(*record, path));
        wchar_t widePath[kNameBufferSize];
        if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, kNameBufferSize) == 0) {
            return LastErrorResult();
        }
        // Doubled quotes let '%MODULE%' stand inside a quoted token and read back the path.
        wchar_t moduleValue[2 * kNameBufferSize];
        size_t used = 0;
        for (const wchar_t* c = widePath; *c != L'\0'; ++c) {
            moduleValue[used++] = *c;
            if (*c == L'\'') {
                moduleValue[used++] = L'\'';
            }
        }
        moduleValue[used] = L'\0';
        // A replacement that cannot be added makes a script that uses it fail as an unknown
        // name; the built-in "Module" goes first, so a caller's entry cannot replace it.
        map.Add(L"Module", moduleValue);
        for (const ReplacementEntry* entry = entries; entry != nullptr && entry->name != nullptr;
             ++entry) {
            map.Add(entry->name, entry->value);
        }
        return RunScriptResource(map, widePath, id, L"REGISTRY", registerMode);
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace cordreg
