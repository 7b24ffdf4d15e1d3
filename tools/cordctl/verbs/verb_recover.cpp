// cordctl recover
#include "cli/cordctl.h"
#include "cli/text.h"

#include "change/journal.h"

namespace cordctl {
namespace {

int RunRecover(Library& library, const Invocation& invocation) {
    if (ExpectNoArguments(kRecoverCommand, invocation) != kExitSuccess) {
        return kUsageError;
    }
    auto recover = FindExport<IntOfVoid>(library, "RecoverUnfinishedChange");
    if (recover == nullptr) {
        return kExitNoLibrary;
    }
    std::wstring journal;
    size_t records = 0;
    const bool unfinished = cordreg::change::FindUnfinishedChange(&journal, &records);
    if (recover() != 1) {
        if (cordreg::change::FindUnfinishedChange(&journal, &records)) {
            Report("RecoverUnfinishedChange answered failure: the unfinished change could not be "
                   "undone completely; %lu records are kept in %s",
                   static_cast<unsigned long>(records), Narrow(journal).c_str());
        } else {
            Report("RecoverUnfinishedChange answered failure: another change held the lock");
        }
        return kExitRefused;
    }
    if (!unfinished) {
        Report("unchanged: no unfinished change");
    }
    if (invocation.Has(kOptionJson)) {
        std::printf("{\"changed\": %s}\n", JsonBool(unfinished));
    }
    return kExitSuccess;
}

} // namespace

const Command kRecoverCommand = {
    "recover", "recover [--json]",
    "Undo a change that a process left unfinished.\n"
    "\n"
    "Every change cordreg.dll makes is all or nothing: while it runs, a journal in\n"
    "%ProgramData%\\Orvane\\Cordane\\1.4.1 records what it replaces. When a process\n"
    "dies in the middle, the next change undoes the journal first; recover does the\n"
    "same on demand. A journal that cannot be undone completely is kept, status\n"
    "reports it, and no change runs until it is undone.\n"
    "--json prints {\"changed\": true|false}.",
    kOptionJson, RunRecover};

} // namespace cordctl
