// The module loader of the tests.
#include "support/loaded_module.h"

#include "common/text.h"

#include <gtest/gtest.h>

namespace testsupport {

// Loads a DLL for the life of an object and finds its exports, reporting a failed load or lookup
// as a test failure. After a failed load module_ stays null, so Find returns null without a second
// report and Call returns -1.
std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::wstring LongForm(const std::string& path) {
    return L"\\\\?\\" + cordreg::Widen(path.c_str());
}

LoadedModule::LoadedModule() : LoadedModule(ProgramFolder() + "cordreg.dll") {}

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
    const size_t slash = path.find_last_of("\\/");
    // The search starts at the last separator, so the dot in C:\v1.2\core is not taken for an
    // extension.
    const bool hasExtension =
        path.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
    module_ = LoadLibraryA(hasExtension ? path.c_str() : (path + ".").c_str());
    // MAX_PATH counts the terminating null, so 259 characters fit, but not with a dot added.
    if (module_ == nullptr && path.size() >= MAX_PATH - 1) {
        module_ = LoadLibraryW(LongForm(path).c_str());
    }
    if (module_ == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": error " << GetLastError();
    }
}

LoadedModule::~LoadedModule() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

FARPROC LoadedModule::Find(const char* name) const {
    if (module_ == nullptr) {
        return nullptr;
    }
    FARPROC proc = GetProcAddress(module_, name);
    if (proc == nullptr) {
        ADD_FAILURE() << path_ << " has no export " << name;
    }
    return proc;
}

int LoadedModule::Call(const char* name) const {
    Query query = Get<Query>(name);
    if (query == nullptr) {
        return -1;
    }
    return query();
}

} // namespace testsupport
