// Counts the registry keys, find handles and modules that one module opens and closes.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include "support/import_patch.h"

#include <string>
#include <vector>

namespace testsupport {

enum class HandleKind { Registry, Find, Module };

// Patches the import address table of a module (the loaded cordreg.dll, or a test program that
// links the core) so that every RegOpenKey*/RegCreateKey*/RegCloseKey (narrow and wide Ex
// forms), FindFirstFile*/FindClose and LoadLibrary*/FreeLibrary call it makes is recorded, and
// NtOpenKey, which it looks up by name, through its GetProcAddress. One audit at a time; the
// imports are restored when it is destroyed.
class HandleAudit {
public:
    explicit HandleAudit(HMODULE module);
    ~HandleAudit();
    HandleAudit(const HandleAudit&) = delete;
    HandleAudit& operator=(const HandleAudit&) = delete;

    int Opened(HandleKind kind) const;
    int Closed(HandleKind kind) const;
    int StillOpen(HandleKind kind) const;
    // Closes of handles that were not open (a second close, a root key, a foreign handle).
    std::vector<std::string> Problems() const;
    // Success when every handle obtained was closed exactly once and nothing else was closed.
    ::testing::AssertionResult Balanced() const;
    // Forgets what was recorded so far.
    void Reset();

private:
    std::vector<ImportPatch> patches_;
};

} // namespace testsupport
