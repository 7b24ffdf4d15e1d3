// Allocation failure at a module's import table: counts the allocations the module asks for (the
// C runtime's malloc, calloc and realloc, which operator new reaches as well, and the task memory
// and BSTR allocations of ole32 and oleaut32, which it looks up at run time) and fails the k-th,
// or each with a seeded chance.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ImportPatches;

// While it lives, the module's allocations are counted; with Mode::FailAt the k-th fails (null, as
// the allocator answers when memory is exhausted), with Mode::Random each fails with a chance of
// percent in 100 drawn from seed. The blocks allocated meanwhile are followed to their release,
// so that Outstanding() tells what the module still holds. Create it after a HandleAudit of the
// same module and destroy it before. One at a time.
class AllocationFaults {
public:
    enum class Mode { Count, FailAt, Random };

    AllocationFaults(HMODULE module, Mode mode, unsigned k, unsigned percent = 0);
    ~AllocationFaults();
    AllocationFaults(const AllocationFaults&) = delete;
    AllocationFaults& operator=(const AllocationFaults&) = delete;

    // The allocations asked for so far (the failed ones included), and how many failed.
    int Calls() const;
    int Failures() const;
    // The function of the k-th allocation (1-based) and where the module called it ("malloc from
    // +0x1a2b", an offset into the module), "" when there was none.
    std::string Name(int k) const;
    // Blocks allocated since the start and not released yet.
    size_t Outstanding() const;

private:
    std::unique_ptr<ImportPatches> patches_;
};

} // namespace testsupport
