// Making a change through an export: as it is, with --verbose or --backup, or as a plan.
#pragma once

#include <functional>

#include "cli/cordctl.h"

namespace cordctl {

// The options of every verb that changes something.
inline constexpr unsigned kEditOptions = kOptionVerbose | kOptionBackup;

// Runs make, which calls exportName and reports its answer (its result is the exit code),
// the way the invocation asks for:
// - planning: against a scratch copy of what the export reads, mapped in for the call; prints
//   the changes it made there (text, or JSON with --json) and changes nothing on the machine;
// - --backup FILE: first that plan, silently, then a backup of what it would change (nothing
//   is changed when the backup cannot be written), then the change;
// - --verbose: the change, then the changes made, read from the registry and folders.
int RunEdit(Library& library, const Invocation& invocation, const char* exportName,
            const std::function<int()>& make);

} // namespace cordctl
