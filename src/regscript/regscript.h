// The registry script engine as its callers see it: run a script resource of the library.
#pragma once

#include <windows.h>

#include "module/module.h"

namespace cordreg {

// A caller's replacement for %NAME% in a script; an entry whose name is null ends an array.
struct ReplacementEntry {
    const wchar_t* name;
    const wchar_t* value;
};

// Runs the "REGISTRY" resource id of the record's module, in register mode when registerMode is
// nonzero, with the built-in replacement "Module" and the caller's entries (the array may be
// null). Returns the interpreter's HRESULT or the failure of loading the script.
HRESULT RunRegistryScript(const ModuleRecord* record, UINT id, BOOL registerMode,
                          const ReplacementEntry* entries);

} // namespace cordreg
