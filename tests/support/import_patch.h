// Replaces one imported function of a module through its import address table: fault injection
// and call recording at the boundary the module itself calls.
#pragma once

#include <windows.h>

namespace testsupport {

// While it lives, the module's calls of dll!name (matched by import name; dll without regard to
// case) go to replacement. patched() is false when the module does not import it by name.
class ImportPatch {
public:
    ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool patched() const { return slot_ != nullptr; }
    // What the slot held before: the function (or an earlier patch) to call through to.
    void* original() const { return original_; }

private:
    void Write(void* value);
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

} // namespace testsupport
