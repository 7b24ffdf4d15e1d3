// The journal of the change that runs: its records, kept in a file while the change runs and
// removed when it ends; the lock that serializes changes across processes; and the undo of a
// change that an earlier process left unfinished.
#pragma once

#include "change/records.h"
#include "change/trust.h"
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
    // journal stays), or the file cannot be written. JournalTrouble() says why for a person.
    bool Start();
    // Keeps one record, in the file, before its change is made; false when it cannot be kept.
    bool Append(const std::string& record);
    // Forgets the last record: the call it was kept for failed and changed nothing.
    void DropLast();
    // The change stays: the predefined roots whose keys it wrote (written: one bit each, bit n
    // for root 0x8000000n) are flushed, then the records and the file go.
    void Commit(unsigned written);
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
    std::wstring path_;             // empty: the records are kept in memory only
    std::wstring software_;
    UniqueFile file_;
    UniqueKernelObject mutex_;
    UniqueMutexOwnership owned_;
};

// Where the journal of this registry lives, and the name of its lock. The journal belongs to the
// registry it describes: a process whose HKEY_LOCAL_MACHINE is mapped elsewhere (a test sandbox,
// a plan over a copied registry) has a journal and a lock of its own.
struct JournalPlace {
    std::wstring file; // empty when inMemory
    std::wstring lock;
    // A plan's copy of the registry: its journal is kept in memory only.
    bool inMemory = false;
    // The object manager's name of HKEY_LOCAL_MACHINE\SOFTWARE, empty when it could not be had.
    std::wstring software;
};
bool FindJournalPlace(JournalPlace* place);

// An unfinished change: the journal file is there. records counts what it holds (0 when it does
// not parse). Takes no lock and changes nothing.
bool FindUnfinishedChange(std::wstring* file, size_t* records);

// A journal's bytes, checked whole: the header, each record's frame and checksum, each record's
// shape (ParseRecord). A last record cut short or torn while it was written was never followed
// by its change and is left out. False, with damage saying why (DamageText: "has a record whose
// checksum does not match (record 3)"), when anything else is wrong: then no record may be applied.
// The bytes a journal begins with, and one record as the file holds it.
std::string JournalHeader();
std::string FramedRecord(const std::string& record);

enum class JournalDamage : unsigned char {
    kNone,
    kTooLarge,    // larger than any change writes
    kNoHeader,    // no header of a change journal
    kOtherFormat, // a header of another format
    kChecksum,    // a record whose checksum does not match
    kRecord,      // a record that does not parse
    kNotOwned,    // a record of a key or a file that no change of this library touches
};
struct ParsedJournal {
    std::vector<std::string> records;
    std::vector<LONGLONG> offsets; // where each record starts in the file
    JournalDamage damage = JournalDamage::kNone;
    size_t damagedRecord = 0; // the record it is in, counted from 1; 0 for the whole file
    RecordFault why = RecordFault::kNone; // why that record does not parse (ParseRecord)
    std::string foreign; // that record, when it names what no change touches (kNotOwned)
};
bool ParseJournal(const std::string& bytes, ParsedJournal* parsed);

// Whether a file that a journal's record names lies in a plug-in folder that the library finds
// (a browser's, as the browsers' keys name it now). The floor that finds the folders sets it
// when cordreg.dll is loaded; until then no file record is the library's, and a journal holding
// one is set aside.
using PluginFolderTest = bool (*)(const std::wstring& file);
void SetPluginFolderTest(PluginFolderTest test) noexcept;

// The checks of Journal::Start, for the texts of change/reasons.h: the journal's folder (each
// level made, made right or found wanting; fix false changes nothing) and the lock.
struct FolderCheck {
    enum Kind : unsigned char { kOk, kCannotCreate, kNotFolder, kUntrusted, kCannotSetAside };
    Kind kind = kOk;
    std::wstring path; // the level, or the journal that could not be set aside
    Distrust distrust;
    DWORD error = 0;
};
FolderCheck PrepareFolder(const std::wstring& folder, bool fix);
struct LockCheck {
    enum Kind : unsigned char { kOk, kNotALock, kCannotOpen, kUntrusted };
    Kind kind = kOk;
    Distrust distrust;
    DWORD error = 0;
};
// Creates or opens the lock; null, with check saying why, when it cannot be trusted.
UniqueKernelObject CreateLock(const std::wstring& name, LockCheck* check);
LockCheck CheckLock(HANDLE mutex);
std::wstring FolderOf(const std::wstring& file);
// Renames path beside itself, "<path without its extension>.<time>.<why>", for a person to
// inspect; moved is the new name.
bool SetAside(const std::wstring& path, const wchar_t* why, std::wstring* moved);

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
