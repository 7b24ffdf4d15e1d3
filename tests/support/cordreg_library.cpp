// Loader for the library under test.
#include "support/cordreg_library.h"

#include <gtest/gtest.h>

namespace testsupport {

// Finds the folder of the running program, loads the library from there for the object's lifetime
// and resolves its exports by name. A failed load is reported once, in the constructor; Find then
// returns null quietly and Call answers -1.
std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    // The + 1 keeps the separator; without one, npos + 1 is 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

CordregLibrary::CordregLibrary() : CordregLibrary(ProgramFolder() + "cordreg.dll") {}

CordregLibrary::CordregLibrary(const std::string& path) {
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": error " << GetLastError();
    }
}

CordregLibrary::~CordregLibrary() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

FARPROC CordregLibrary::Find(const char* name) const {
    if (module_ == nullptr) {
        return nullptr;
    }
    FARPROC proc = GetProcAddress(module_, name);
    if (proc == nullptr) {
        ADD_FAILURE() << "cordreg.dll has no export " << name;
    }
    return proc;
}

int CordregLibrary::Call(const char* name) const {
    Query query = Get<Query>(name);
    if (query == nullptr) {
        // An export that itself returns -1 looks the same to the caller.
        return -1;
    }
    return query();
}

} // namespace testsupport
