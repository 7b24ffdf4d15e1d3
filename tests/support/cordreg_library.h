// Loads the built cordreg.dll from the test program's folder and finds its exports by name.
#pragma once

#include <windows.h>
#include <string>

namespace testsupport {

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();

class CordregLibrary {
public:
    // Loads cordreg.dll beside the test program (or the file named); fails the test if it can't.
    CordregLibrary();
    explicit CordregLibrary(const std::string& path);
    ~CordregLibrary();
    CordregLibrary(const CordregLibrary&) = delete;
    CordregLibrary& operator=(const CordregLibrary&) = delete;

    HMODULE module() const { return module_; }
    // The export's address, or null (with a test failure) when the library lacks it.
    FARPROC Find(const char* name) const;
    template <typename F> F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(Find(name)));
    }
    // The common shape of the plain exports: int __cdecl f(void).
    using Query = int(__cdecl*)();
    int Call(const char* name) const;

private:
    HMODULE module_ = nullptr;
};

} // namespace testsupport
