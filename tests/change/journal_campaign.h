// The journal campaign: journals mutated from ones the library writes, and generated hostile
// ones, planted where the library finds its journal and recovered through the export; no case
// may crash or hang the process or change anything outside the library's key.
#pragma once

#include "support/loaded_module.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <string>

namespace changetest {

class JournalCampaign {
public:
    JournalCampaign();
    // One case: "" when it passed, else what went wrong.
    std::string RunCase(unsigned seed);

private:
    std::string Outside() const;

    testsupport::RegistrySandbox sandbox_;
    testsupport::TempDir temp_;
    testsupport::LoadedModule library_;
    std::wstring journal_;
    std::wstring folder_;
    std::string outside_;
};

} // namespace changetest
