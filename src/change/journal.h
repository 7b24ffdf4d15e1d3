// The journal of the change that runs: its records, kept in a file while the change runs and
// removed when it ends; the lock that serializes changes across processes; and the undo of a
// change that an earlier process left unfinished.
#pragma once

#include "common/owner.h"

#include <windows.h>

#include <string>
#include <vector>

namespace cordreg {
namespace change {

// How long a change waits for another process's change to end before it fails.
inline constexpr DWORD kLockWaitMilliseconds = 10000;
// The largest journal a change writes (its records hold registry values, saved keys and plug-in
// files, all far smaller); a larger file is damage, set aside unread.
inline constexpr LONGLONG kMaxJournalSize = 64ll << 20;

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Makes sure of the folder, takes the lock, undoes an unfinished change of an earlier
    // process (or sets its journal aside unread when it cannot be trusted or does not parse), and
    // starts the file. False when the change cannot start: the folder or the lock cannot be
    // trusted, the lock timed out, the unfinished change could not be undone completely (its
    // journal stays), or the file cannot be written; Trouble() then says why.
    bool Start();
    const std::wstring& Trouble() const { return trouble_; }
    // Keeps one record, in the file, before its change is made; false when it cannot be kept.
    bool Append(const std::string& record);
    // Forgets the last record: the call it was kept for failed and changed nothing.
    void DropLast();
    // The change stays: the keys it wrote (predefined roots or keys whose hives it wrote) are
    // flushed, then the records and the file go.
    void Commit(const HKEY* written, size_t count);
    // The place's name of HKEY_LOCAL_MACHINE\SOFTWARE, once started.
    const std::wstring& SoftwareName() const { return software_; }
    // Undoes the records from the last back to the first; stops at a record that cannot be
    // undone, and then the file stays for a later recovery. True when every record was undone.
    bool Undo();

private:
    void Close();
    bool Recover();

    std::vector<std::string> records_;
    std::vector<LONGLONG> offsets_; // where each record starts in the file
    LONGLONG end_ = 0;              // where the next record goes
    std::wstring path_;
    std::wstring software_;
    std::wstring trouble_;
    UniqueFile file_;
    UniqueKernelObject mutex_;
    UniqueMutexOwnership owned_;
};

// Where the journal of this registry lives, and the name of its lock. The journal belongs to the
// registry it describes: a process whose HKEY_LOCAL_MACHINE is mapped elsewhere (a test sandbox,
// a plan over a copied registry) has a journal and a lock of its own.
struct JournalPlace {
    std::wstring file;
    std::wstring lock;
    // The object manager's name of HKEY_LOCAL_MACHINE\SOFTWARE, empty when it could not be had.
    std::wstring software;
};
bool FindJournalPlace(JournalPlace* place);

// An unfinished change: the journal file is there. records counts what it holds (0 when it does
// not parse). Takes no lock and changes nothing.
bool FindUnfinishedChange(std::wstring* file, size_t* records);

// A journal's bytes, checked whole: the header, each record's frame and checksum, each record's
// shape (ParseRecord). A last record cut short or torn while it was written was never followed
// by its change and is left out. False, with damage saying why ("has a record whose checksum
// does not match (record 3)"), when anything else is wrong: then no record may be applied.
// The bytes a journal begins with, and one record as the file holds it.
std::string JournalHeader();
std::string FramedRecord(const std::string& record);

struct ParsedJournal {
    std::vector<std::string> records;
    std::vector<LONGLONG> offsets; // where each record starts in the file
    std::wstring damage;
};
bool ParseJournal(const std::string& bytes, ParsedJournal* parsed);

// Why the next change would fail or set a journal aside, for a person (cordctl status and the
// explanations of failed changes): the folder, the lock or the journal cannot be trusted, or the
// journal does not parse. Empty when none of these holds. Changes nothing.
std::wstring JournalTrouble();

// Sets the kept journal aside under the lock, renamed beside itself for a person to inspect:
// moved is its new name (empty when there was none), held says what its records would have
// undone. False, with reason, when it could not be done.
bool DiscardUnfinishedChange(std::wstring* moved, std::vector<std::wstring>* held,
                             std::wstring* reason);

} // namespace change
} // namespace cordreg
