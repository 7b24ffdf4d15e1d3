// Watches the COM calls of one module through its import table.
#pragma once

#include <windows.h>

#include "support/import_patch.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// While it lives, the module's calls of CoInitialize, CoInitializeEx, CoUninitialize,
// CoCreateInstance and SysAllocString go through recorders, whether it imports them or looks them
// up with GetProcAddress. One audit at a time.
class ComAudit {
public:
    explicit ComAudit(HMODULE module);
    ~ComAudit();
    ComAudit(const ComAudit&) = delete;
    ComAudit& operator=(const ComAudit&) = delete;

    int Initialized() const;   // CoInitialize and CoInitializeEx calls that succeeded
    int InitCalls() const;     // all of them
    int Uninitialized() const; // CoUninitialize calls
    int Created() const;       // CoCreateInstance calls
    const std::vector<std::wstring>& Strings() const; // texts given to SysAllocString
    // Makes CoCreateInstance fail with this result without creating anything (0: real calls).
    void FailCreation(HRESULT result);

private:
    std::unique_ptr<ImportPatches> patches_;
};

} // namespace testsupport
