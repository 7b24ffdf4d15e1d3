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

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes the lock, undoes an unfinished change of an earlier process, and starts the file.
    // False when the change cannot start: the lock timed out, the unfinished change could not be
    // undone completely (its journal stays), or the file cannot be written.
    bool Start();
    // Keeps one record, in the file, before its change is made; false when it cannot be kept.
    bool Append(const std::string& record);
    // Forgets the last record: the call it was kept for failed and changed nothing.
    void DropLast();
    // The change stays: the records and the file go.
    void Commit();
    // The place's name of HKEY_LOCAL_MACHINE\SOFTWARE, once started.
    const std::wstring& SoftwareName() const { return software_; }
    // Undoes the records from the last back to the first; stops at a record that cannot be
    // undone, and then the file stays for a later recovery. True when every record was undone.
    bool Undo();

private:
    void Close();

    std::vector<std::string> records_;
    std::vector<LONGLONG> offsets_; // where each record starts in the file
    LONGLONG end_ = 0;              // where the next record goes
    std::wstring path_;
    std::wstring software_;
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

// An unfinished change: the journal file is there. records counts what it holds. Takes no lock
// and changes nothing.
bool FindUnfinishedChange(std::wstring* file, size_t* records);

} // namespace change
} // namespace cordreg
