// The change journal's findings as texts for a person, and the inspection that cordctl makes
// (status, recover, recover --discard). Kept apart from the journal's own path: the library
// decides on what it finds, and a text is only made here.
#include "change/reasons.h"

#include "change/records.h"

#include <sddl.h>

namespace cordreg {
namespace change {

// Fills the buffer from its end, since the remainders come lowest digit first: 1332 puts 2, 3, 3
// and 1 at indexes 11 down to 8, and the text runs from index 8 to the end. The longest 32-bit
// value, 4294967295, takes 10 of the 12 places.
std::wstring Decimal(unsigned long value) {
    wchar_t digits[12];
    size_t at = sizeof(digits) / sizeof(digits[0]);
    // The body runs before the test so that 0 gives "0" and not an empty text.
    do {
        digits[--at] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::wstring(digits + at, digits + sizeof(digits) / sizeof(digits[0]));
}

// Tries for an account name first, then the SID in its string form, then a fixed phrase, so a
// message always has something to call the principal. A name or domain too long for its 256
// characters fails the lookup and so shows as the SID.
std::wstring NameOf(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) &&
        name[0] != L'\0') {
        // Some well-known accounts, such as Everyone, have no domain; they are shown without a
        // leading backslash.
        return domain[0] != L'\0' ? std::wstring(domain) + L'\\' + name : std::wstring(name);
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        // ConvertSidToStringSidW allocates the text, which the caller must free. The returned
        // string is copied from it before held goes out of scope.
        const UniqueLocal held(text);
        return text;
    }
    return L"an unknown principal";
}

namespace {

// In the order of RecordFault.
const wchar_t* const kRecordFaults[] = {
    L"",
    L"a key path names no predefined root",
    L"a key path names a whole root",
    L"a key path has an empty or overlong level",
    L"a key path is neither below a root nor a registry name",
    L"a key path is too short for its record",
    L"a file path is not a full path on a drive",
    L"a file path has a level no file name takes",
    L"a file path has a control character",
    L"a saved key's value count is larger than its record",
    L"a saved value is cut or has an invalid name",
    L"a saved key's name is empty, overlong or has a backslash",
    L"a saved tree is not named as its path",
    L"a saved key's subkey count is larger than its record",
    L"a saved tree is deeper than the registry nests keys",
    L"a saved tree is followed by more bytes",
    L"a record is cut before its path",
    L"a key record is followed by more bytes",
    L"a value record is cut, overlong or has an invalid name",
    L"a value record says neither that the value existed nor that not",
    L"a file record is cut or followed by more bytes",
    L"a record of an absent file holds bytes",
    L"a file record has attributes no file can be given",
    L"a record is of no known kind",
    L"a record could not be read into memory",
};

// Whom a finding is about: a fixed phrase where no SID can say it, else the account behind the SID
// stored in principal. The phrases are indexed by distrust.special, so their order must follow its
// values.
std::wstring Principal(const Distrust& distrust) {
    static const wchar_t* const kSpecial[] = {
        L"",
        L"anyone (no valid security descriptor)",
        L"nobody (no owner)",
        L"Everyone (no DACL)",
        L"anyone (a malformed DACL)",
        L"a compound entry's client",
    };
    // The 6 is the number of entries in kSpecial and must grow with it; a larger special falls
    // through to the SID lookup. The cast is there because PSID is not a pointer to const, while
    // the lookups only read the SID.
    return distrust.special != Distrust::kBySid && distrust.special < 6
               ? std::wstring(kSpecial[distrust.special])
               : NameOf(const_cast<BYTE*>(distrust.principal));
}

// An empty text means that the folder can be used: JournalTrouble and DiscardUnfinishedChange test
// for that rather than for check.kind.
std::wstring FolderText(const FolderCheck& check) {
    switch (check.kind) {
    case FolderCheck::kOk:
        return std::wstring();
    case FolderCheck::kCannotCreate:
        return L"the change journal's folder " + check.path + L" cannot be created (error " +
               Decimal(check.error) + L")";
    case FolderCheck::kNotFolder:
        return L"the change journal's folder " + check.path + L" is not a folder: not used";
    case FolderCheck::kUntrusted:
        return L"the change journal's folder " + check.path + L' ' + DistrustText(check.distrust) +
               L": not used";
    case FolderCheck::kCannotSetAside:
        return L"the change journal " + check.path +
               L" was in a folder others could write and cannot be set aside (error " +
               Decimal(check.error) + L")";
    }
    return std::wstring();
}

// Like FolderText, empty when there is nothing to report. name is passed in because the check
// itself is not asked for the lock's name.
std::wstring LockText(const LockCheck& check, const std::wstring& name) {
    switch (check.kind) {
    case LockCheck::kOk:
        return std::wstring();
    case LockCheck::kNotALock:
        return L"another process holds an object named as the change lock " + name +
               L" that is not a lock: not used";
    case LockCheck::kCannotOpen:
        return L"the change lock " + name + L" cannot be created, opened or examined (error " +
               Decimal(check.error) + L"): not used";
    case LockCheck::kUntrusted:
        // An owner finding tells who made the object, any other finding who is able to take it,
        // hence the two wordings.
        return check.distrust.kind == Distrust::kOwner
                   ? L"the change lock " + name + L" was created by " + Principal(check.distrust) +
                         L": not used"
                   : L"the change lock " + name + L" can be held by " + Principal(check.distrust) +
                         L": not used";
    }
    return std::wstring();
}

} // namespace

// Gives a predicate without a subject, such as "is owned by ...", which callers put after a path;
// it is empty for kNone. The number field has two meanings here: the count of names for kHardLink,
// an error code for kUnexamined.
std::wstring DistrustText(const Distrust& distrust) {
    switch (distrust.kind) {
    case Distrust::kNone:
        return std::wstring();
    case Distrust::kLink:
        return L"is a link or a junction";
    case Distrust::kHardLink:
        return L"has " + Decimal(distrust.number) + L" names (a hard link)";
    case Distrust::kOwner:
        return L"is owned by " + Principal(distrust);
    case Distrust::kGranted:
        return L"can be written by " + Principal(distrust);
    case Distrust::kUnexamined:
        return L"cannot be examined (error " + Decimal(distrust.number) + L")";
    }
    return std::wstring();
}

// The fault's value is the index into kRecordFaults, so a new fault needs its text at the same
// position. A value past the end gives a general phrase instead of reading outside the table.
std::wstring RecordFaultText(RecordFault fault) {
    const size_t index = static_cast<size_t>(fault);
    return index < sizeof(kRecordFaults) / sizeof(kRecordFaults[0]) ? kRecordFaults[index]
                                                                    : L"a fault";
}

// Also a predicate to follow a subject, with details in brackets when one record is to blame.
// Damage 5 in record 3 gives "has a record that does not parse (record 3: ...)", the dots being
// the text of parsed.why.
std::wstring DamageText(const ParsedJournal& parsed) {
    static const wchar_t* const kDamage[] = {
        L"",
        L"is larger than any change writes",
        L"does not begin with a change journal's header",
        L"is of another format than this library writes",
        L"has a record whose checksum does not match",
        L"has a record that does not parse",
        L"names a key or a file that no change of this library touches",
    };
    const size_t index = static_cast<size_t>(parsed.damage);
    // Index 0 is an undamaged journal; it and a value without a text both give an empty string.
    if (index == 0 || index >= sizeof(kDamage) / sizeof(kDamage[0])) {
        return std::wstring();
    }
    std::wstring text = kDamage[index];
    // Zero means that the damage belongs to no single record, as with a wrong header, so no
    // brackets are added.
    if (parsed.damagedRecord != 0) {
        text += L" (record " + Decimal(parsed.damagedRecord);
        if (parsed.why != RecordFault::kNone) {
            text += L": ";
            text += RecordFaultText(parsed.why);
        }
        // A record that is not owned could still be read, so it is described by its content, which
        // tells the reader which key or file was refused.
        if (parsed.damage == JournalDamage::kNotOwned) {
            text += L": ";
            text += DescribeRecord(parsed.foreign);
        }
        text += L')';
    }
    return text;
}

// Returns true and leaves who empty when CheckDescriptor finds nothing. Otherwise who names the
// principal, with "the owner " before it when ownership and not a granted right is the reason.
bool OnlyTrustedHold(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights,
                     std::wstring* who) {
    const Distrust distrust = CheckDescriptor(descriptor, trustedUser, rights);
    who->clear();
    if (distrust) {
        *who = (distrust.kind == Distrust::kOwner ? L"the owner " : L"") + Principal(distrust);
    }
    return !distrust;
}

std::wstring LinkReason(DWORD attributes, DWORD links) {
    return DistrustText(CheckLinks(attributes, links));
}

// The reason why path is not trusted, as a predicate, or empty. Folders go to CheckPath; a file is
// examined first by its attributes and then through an open handle.
std::wstring UntrustedReason(const std::wstring& path, bool isFile) {
    if (!isFile) {
        return DistrustText(CheckPath(path));
    }
    // By name first: a link shows as one only to a call that does not follow it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // When the attributes cannot be had, 0 stands in for them so that no link is reported by
    // mistake; the open below then fails and reports the error. The link count is not known yet,
    // so 1 is passed.
    Distrust found = CheckLinks(attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes, 1);
    if (!found) {
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, and
        // FILE_FLAG_BACKUP_SEMANTICS lets the open succeed on a directory. Full sharing keeps this
        // inspection from blocking others who use the file.
        const UniqueFile file(CreateFileW(
            path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) {
            return L"cannot be examined (error " + Decimal(GetLastError()) + L")";
        }
        found = CheckFile(file.Get());
    }
    return DistrustText(found);
}

// True as soon as the journal file exists, even if it cannot be read or parsed; records is then 0.
// When the result is false, file and records keep what the caller had in them.
bool FindUnfinishedChange(std::wstring* file, size_t* records) {
    JournalPlace place;
    if (!FindJournalPlace(&place) || place.inMemory ||
        GetFileAttributesW(place.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    *file = place.file;
    *records = 0;
    std::string bytes;
    ParsedJournal parsed;
    if (ReadWholeFile(place.file, &bytes, nullptr) && ParseJournal(bytes, &parsed)) {
        *records = parsed.records.size();
    }
    return true;
}

// Checks from the outside in: place, folder, lock, the file's trust, then its content. The first
// trouble found is the one returned, and an empty text means none was found.
std::wstring JournalTrouble() {
    JournalPlace place;
    if (!FindJournalPlace(&place)) {
        return L"the change journal's place cannot be found";
    }
    if (place.inMemory) {
        return std::wstring(); // a plan's copy: nothing of its journal is on disk
    }
    std::wstring reason = FolderText(PrepareFolder(FolderOf(place.file), false));
    if (!reason.empty()) {
        return reason;
    }
    // Opens the mutex but neither creates nor waits for it: READ_CONTROL is enough to read its
    // security descriptor, and a running change is not held up.
    const UniqueKernelObject lock(OpenMutexW(READ_CONTROL, FALSE, place.lock.c_str()));
    LockCheck check;
    if (lock) {
        check = CheckLock(lock.Get());
    } else if (GetLastError() == ERROR_INVALID_HANDLE) {
        check.kind = LockCheck::kNotALock;
    }
    reason = LockText(check, place.lock);
    // Without a journal file there is nothing more to examine, so the result is the lock's reason,
    // which may be empty.
    if (!reason.empty() || GetFileAttributesW(place.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return reason;
    }
    reason = UntrustedReason(place.file, true);
    if (!reason.empty()) {
        return L"the change journal " + place.file + L' ' + reason +
               L": the next change sets it aside unread";
    }
    std::string bytes;
    ParsedJournal parsed;
    if (ReadWholeFile(place.file, &bytes, nullptr) && !ParseJournal(bytes, &parsed)) {
        return L"the change journal " + place.file + L' ' + DamageText(parsed) +
               L": the next change sets it aside unread";
    }
    return std::wstring();
}

// Renames the journal out of the way and lists in held what it recorded; nothing is undone. True
// with moved empty means there was no journal to move. False comes with a reason, and held may
// already be filled if only the rename failed.
bool DiscardUnfinishedChange(std::wstring* moved, std::vector<std::wstring>* held,
                             std::wstring* reason) {
    moved->clear();
    held->clear();
    reason->clear();
    JournalPlace place;
    if (!FindJournalPlace(&place)) {
        *reason = L"the change journal's place cannot be found";
        return false;
    }
    if (place.inMemory) {
        return true; // a plan's copy: nothing to set aside
    }
    *reason = FolderText(PrepareFolder(FolderOf(place.file), false));
    if (!reason->empty()) {
        return false;
    }
    LockCheck check;
    UniqueKernelObject mutex = CreateLock(place.lock, &check);
    if (!mutex) {
        *reason = LockText(check, place.lock);
        return false;
    }
    const DWORD wait = WaitForSingleObject(mutex.Get(), kLockWaitMilliseconds);
    // WAIT_ABANDONED also gives this thread the mutex: its last holder ended without releasing it,
    // which is a likely state after an interrupted change.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        *reason = L"another change held the lock " + place.lock + L" for 10 seconds";
        return false;
    }
    // Declared after mutex, so it is destroyed first and the ownership ends before the handle is
    // closed. It covers both the read and the rename, so the journal listed is the one moved.
    const UniqueMutexOwnership owned(mutex.Get());
    std::string bytes;
    ParsedJournal parsed;
    if (!ReadWholeFile(place.file, &bytes, nullptr)) {
        // Relies on ReadWholeFile leaving the system's last error in place. A missing file counts
        // as success.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true; // nothing to set aside
        }
        *reason = L"the change journal " + place.file + L" cannot be read (error " +
                  Decimal(GetLastError()) + L")";
        return false;
    }
    if (ParseJournal(bytes, &parsed)) {
        for (const std::string& record : parsed.records) {
            held->push_back(DescribeRecord(record));
        }
    } else {
        // A damaged journal is still set aside; its records cannot be listed, so held gets one
        // entry that tells the damage.
        held->push_back(L"a journal that " + DamageText(parsed));
    }
    if (!SetAside(place.file, L"discarded", moved)) {
        *reason = L"the change journal " + place.file + L" cannot be renamed (error " +
                  Decimal(GetLastError()) + L")";
        return false;
    }
    return true;
}

// Reads only the front of a record: the kind and path that all kinds share, then the fields that
// tell created from replaced. Saved old contents are not shown. The fields must be read in the
// order they were written.
std::wstring DescribeRecord(const std::string& record) {
    RecordReader reader(record.data(), record.size());
    uint32_t kind = 0;
    std::wstring path;
    if (!reader.Number(&kind) || !reader.Text(&path)) {
        return L"a record that does not parse";
    }
    switch (static_cast<RecordKind>(kind)) {
    // The record says that the key was absent before the change, so to a reader it stands for a
    // creation.
    case RecordKind::KeyAbsent:
        return L"key created: " + path;
    case RecordKind::Value: {
        std::wstring name;
        uint32_t existed = 0;
        reader.Text(&name);
        // For a value the flag comes after the name, for a file directly after the path. Nonzero
        // means there was something before the change, hence "replaced".
        reader.Number(&existed);
        return (existed != 0 ? L"value replaced: " : L"value created: ") + path + L" \"" + name +
               L"\"";
    }
    case RecordKind::Keys:
        return L"key deleted: " + path;
    case RecordKind::KeysAsIs:
        return L"key rewritten: " + path;
    case RecordKind::File: {
        uint32_t existed = 0;
        reader.Number(&existed);
        return (existed != 0 ? L"file replaced: " : L"file created: ") + path;
    }
    }
    return L"a record of no known kind";
}

} // namespace change
} // namespace cordreg
