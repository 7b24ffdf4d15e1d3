// cordctl recover
#include "cli/cordctl.h"
#include "cli/text.h"

#include "change/journal.h"
#include "common/plugin_constants.h"
#include "verbs/explain.h"

#include <vector>

namespace cordctl {
namespace {

// Sets the kept journal aside, renamed beside itself, and says what it held.
int Discard(const Invocation& invocation) {
    std::wstring moved;
    std::wstring reason;
    std::vector<std::wstring> held;
    // On failure only the reason is used, and no JSON is printed.
    if (!cordreg::change::DiscardUnfinishedChange(&moved, &held, &reason)) {
        Report("the unfinished change could not be set aside: %s", Narrow(reason).c_str());
        return kExitRefused;
    }
    // Success with an empty name is how the call says that there was no journal to rename.
    if (moved.empty()) {
        Report("unchanged: no unfinished change");
    } else {
        // The count is a size_t, whose width differs between 32-bit and 64-bit builds, so it is
        // cast to the type that %lu reads.
        Report("set aside as %s, not undone; it held %lu records:", Narrow(moved).c_str(),
               static_cast<unsigned long>(held.size()));
        for (const std::wstring& line : held) {
            Report("  %s", Narrow(line).c_str());
        }
    }
    if (invocation.Has(kOptionJson)) {
        std::printf("{\"schemaVersion\": %d, \"changed\": %s}\n", kJsonSchemaVersion,
                    JsonBool(!moved.empty()));
    }
    return kExitSuccess;
}

// Looks for an unfinished change both before and after calling the export: the first look decides
// between changed and unchanged, the second helps to explain a failure.
int RunRecover(Library& library, const Invocation& invocation) {
    if (ExpectNoArguments(kRecoverCommand, invocation) != kExitSuccess) {
        return kUsageError;
    }
    // Decided before the export is looked up, so --discard does not depend on finding
    // RecoverUnfinishedChange in the library.
    if (invocation.Has(kOptionDiscard)) {
        return Discard(invocation);
    }
    auto recover = FindExport<IntOfVoid>(library, "RecoverUnfinishedChange");
    if (recover == nullptr) {
        return kExitNoLibrary;
    }
    std::wstring journal;
    size_t records = 0;
    // This has to come before recover(): an answer of 1 is taken as success whether or not there
    // was something to undo, so only this look can tell the two apart.
    const bool unfinished = cordreg::change::FindUnfinishedChange(&journal, &records);
    if (recover() != 1) {
        // The causes are tried in order: a journal with trouble of its own, then one that is still
        // there after the attempt, and only when neither holds, the lock. The second look also
        // refreshes the path and the record count for the message.
        const std::wstring trouble = cordreg::change::JournalTrouble();
        if (!trouble.empty()) {
            Report("RecoverUnfinishedChange answered failure: %s", Narrow(trouble).c_str());
        } else if (cordreg::change::FindUnfinishedChange(&journal, &records)) {
            Report("RecoverUnfinishedChange answered failure: the unfinished change could not be "
                   "undone completely; %lu records are kept in %s (cordctl recover --discard "
                   "sets them aside)",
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
        std::printf("{\"schemaVersion\": %d, \"changed\": %s}\n", kJsonSchemaVersion,
                    JsonBool(unfinished));
    }
    return kExitSuccess;
}

// The joined text lives at namespace scope because kRecoverCommand keeps a pointer into it; a
// temporary would be gone by the time help is printed.
constexpr auto kRecoverHelp = cordreg::JoinText(
    cordreg::JoinText(
        "Undo a change that a process left unfinished.\n"
        "\n"
        "Every change cordreg.dll makes is all or nothing: while it runs, a journal in\n"
        "%ProgramData%\\",
        cordreg::kPluginProductPath),
    " records what it replaces. When a process\n"
    "dies in the middle, the next change undoes the journal first; recover does the\n"
    "same on demand. A journal that cannot be undone completely is kept, status\n"
    "reports it, and no change runs until it is undone or set aside:\n"
    "--discard renames it beside itself for inspection, undoes nothing, and\n"
    "lists what it held. A journal that others could have written, or that does\n"
    "not parse, is never applied: every change sets it aside the same way.\n"
    "--json prints {\"schemaVersion\": 1, \"changed\": true|false}.");

} // namespace

const Command kRecoverCommand = {"recover", "recover [--discard] [--json]", kRecoverHelp.text,
                                 kOptionJson | kOptionDiscard, RunRecover};

} // namespace cordctl
