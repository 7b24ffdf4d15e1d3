// Start states for the state-changing exports, and a machine to arrange them on: a registry
// sandbox, a temporary folder for the browsers and a runtime.
#pragma once

#include "support/plugin_fixtures.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace changetest {

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The registry and every folder a case arranged, byte for byte.
    std::string Image() const;
    // A folder below the machine's temporary folder (created), with a trailing backslash.
    std::string Folder(const std::string& name);
    // A runtime whose "bin" holds this release's plug-in files; "JavaHome" names it.
    void AddRuntime();
    // The real-registry path of the machine's sandbox, for a child process to join.
    const std::string& sandboxPath() const { return sandbox_.path(); }
    // Keeps a file open without delete sharing until the machine goes.
    void HoldOpen(const std::string& path);

private:
    testsupport::RegistrySandbox sandbox_;
    testsupport::TempDir temp_;
    std::unique_ptr<testsupport::Runtime> runtime_;
    std::vector<std::unique_ptr<testsupport::FileInUse>> held_;
};

// How an export is called: the plain ones by name, ShowSysTray with its argument, the COM entry
// points in a copy of the library with a type library beside it.
enum class Entry { Plain, ShowTray, HideTray, RegisterServer, UnregisterServer };

struct ChangeCase {
    const char* exportName;
    const char* state;
    Entry entry;
    std::function<void(Machine&)> arrange;
};

const std::vector<ChangeCase>& ChangeCases();

// A test name made of text: each character but a letter or a digit becomes '_'.
std::string TestNameOf(std::string text);
// The name of ChangeCases()[info.param] in a suite that runs every case: export, then state.
std::string ChangeCaseName(const ::testing::TestParamInfo<size_t>& info);

// A test program that runs itself as a child for one request: the request travels in an
// environment variable that the child reads before main.
// The request, when this process is such a child.
bool ReadChildRequest(const char* variable, std::string* request);
// Starts this program as a child with the request; its process handle, or null (a test failure).
HANDLE StartChild(const char* variable, const std::string& request);
// Waits for the child and closes its handle; its exit code, or 0xFFFFFFFF.
DWORD FinishChild(HANDLE process, DWORD timeoutMs = INFINITE);
// The lines of two machine images that differ: "-" only before, "+" only after; long lines cut
// short. Empty when they are the same.
std::string Difference(const std::string& before, const std::string& after);
// Whether a change journal is left unfinished in the registry this process sees.
bool HasUnfinishedChange();

// The library a case calls: cordreg.dll beside the tests, or for the COM entry points a copy in
// the machine's folder with comtest.tlb as its type library.
class CaseLibrary {
public:
    CaseLibrary(const ChangeCase& c, Machine& machine);
    ~CaseLibrary();
    CaseLibrary(const CaseLibrary&) = delete;
    CaseLibrary& operator=(const CaseLibrary&) = delete;

    HMODULE module() const { return module_; }
    // Calls the case's export; true when it answered success (1, or a success HRESULT).
    bool Call() const;

private:
    const ChangeCase& case_;
    HMODULE module_ = nullptr;
};

} // namespace changetest
