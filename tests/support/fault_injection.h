// Fault injection at a module's import table: counts the calls by which it changes the registry,
// files or a type library's registration, and fails or ends the process at one of them.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ImportPatches;

// While it lives, the module's calls of RegCreateKeyExA, RegSetValueExA, RegDeleteValueA,
// RegDeleteKeyA, DeleteFileA, CopyFileA, RegisterTypeLib and UnRegisterTypeLib (imported or
// looked up at run time) are counted. With a k given, the k-th call does not happen: it fails with
// the error the platform gives such a call (access denied for the registry, a sharing violation for
// a delete, disk full for a copy), or, with Crash, the process ends there (exit code kCrashExit).
// Create it after a HandleAudit of the same module and destroy it before: it calls through to
// whatever the slots held. One at a time.
class FaultInjection {
public:
    enum class Mode { Count, Fail, Crash };
    static constexpr UINT kCrashExit = 77;

    explicit FaultInjection(HMODULE module, Mode mode = Mode::Count, int k = 0);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    // The calls counted so far (the failed one included), and their names in order.
    int Calls() const;
    std::vector<std::string> Names() const;

private:
    std::unique_ptr<ImportPatches> patches_;
};

} // namespace testsupport
