// Loads a module (the built cordreg.dll by default) and finds its exports by name.
#pragma once

#include <windows.h>
#include <string>

namespace testsupport {

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();
// path in its \\?\ form, which takes paths of MAX_PATH characters and more.
std::wstring LongForm(const std::string& path);

// A module loaded for the life of the object and freed at its end.
class LoadedModule {
public:
    // The built cordreg.dll beside the test program.
    LoadedModule();
    // The file at path. A name without extension is loaded with a trailing '.', which keeps the
    // loader from appending ".dll"; a path of MAX_PATH or more through its \\?\ form. A test
    // failure when it cannot be loaded.
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE module() const { return module_; }
    // The export's address, or null (with a test failure) when the module lacks it.
    FARPROC Find(const char* name) const;
    template <typename F> F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(Find(name)));
    }
    // The common shape of the plain exports: int __cdecl f(void); -1 when it is missing.
    using Query = int(__cdecl*)();
    int Call(const char* name) const;

private:
    std::string path_;
    HMODULE module_ = nullptr;
};

} // namespace testsupport
