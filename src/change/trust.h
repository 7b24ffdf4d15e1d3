// Whether the change journal's folders and files can be written by anyone but the machine's
// administrators: a journal is applied to the machine as it says, so one that somebody else could
// have written or replaced is never read.
#pragma once

#include "common/owner.h"

#include <windows.h>

#include <accctrl.h>

#include <string>

namespace cordreg {
namespace change {

// The rights that let a principal change a file or a folder's contents, delete it, or give
// itself those rights: write and append (add a file, add a folder), delete, delete a child,
// change permissions, take ownership, and the generic rights that include them.
inline constexpr DWORD kWritingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                                        FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// What makes a file, a folder or a kernel object untrustworthy, as found; the texts for a person
// are made elsewhere (change/reasons.h), outside the library's own path.
struct Distrust {
    enum Kind : unsigned char {
        kNone,
        kLink,       // a link or a junction (a reparse point)
        kHardLink,   // a file of number names
        kOwner,      // owned by principal, or by nobody (special)
        kGranted,    // principal (or special) is granted rights it must not have
        kUnexamined, // its security or attributes cannot be read: error number
    };
    Kind kind = kNone;
    DWORD number = 0;
    // The principal when there is no SID to name.
    enum Special : unsigned char {
        kBySid,
        kNoDescriptor,  // anyone: no valid security descriptor
        kNoOwner,       // nobody owns it
        kNoDacl,        // Everyone: no DACL
        kMalformedDacl, // anyone: an ACE cannot be read
        kCompoundAce,   // a compound ACE's client
    };
    Special special = kBySid;
    BYTE principal[SECURITY_MAX_SID_SIZE] = {};
    explicit operator bool() const { return kind != kNone; }
};

// Decides on a security descriptor: trusted when only the system, the Administrators group and
// TrustedInstaller are granted any of rights (and the owner, which must be one of those).
// trustedUser, when not null, is one more principal counted among them: the administrator this
// process runs as (see TrustedProcessUser). Every allowing ACE counts, inherited and
// inherit-only ones too; denying ACEs only restrict.
Distrust CheckDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights);

// The user this process runs as when the process is an elevated administrator, else null. The
// objects such a process creates may be owned by that user rather than by the Administrators
// group (the "object creator" default-owner policy; Wine always does so).
PSID TrustedProcessUser();

// What disqualifies a level of the journal's path whatever its permissions, from its attributes
// as the system reports them (FILE_ATTRIBUTE_REPARSE_POINT: a link or a junction, which may lead
// anywhere) and, for a file, how many names it has (a hard link shares its bytes with a file
// elsewhere).
Distrust CheckLinks(DWORD attributes, DWORD links);

// Whether a folder of the journal can be used: not a link or a junction, and nobody else can
// write it (kWritingRights). attributes are the folder's as GetFileAttributesW has just reported
// them, or INVALID_FILE_ATTRIBUTES to ask.
Distrust CheckPath(const std::wstring& path, DWORD attributes = INVALID_FILE_ATTRIBUTES);
// The same for an open file, from its handle, and that it has one name (no hard link).
Distrust CheckFile(HANDLE file);
// The same for any open object of type by its owner and DACL alone, against rights; kUnexamined
// when its security cannot be read.
Distrust CheckObject(HANDLE object, SE_OBJECT_TYPE type, DWORD rights);

// The protected DACL a folder of the journal gets (the system and administrators may do
// anything, users may read), the one a file gets (users may not even open it), and the lock's
// (owned by the Administrators group, which with the system may do anything). Self-relative
// descriptors that live as long as the library; the system only reads them.
PSECURITY_DESCRIPTOR JournalFolderSecurity();
PSECURITY_DESCRIPTOR JournalFileSecurity();
PSECURITY_DESCRIPTOR LockSecurity();

// Makes the folder at path the journal's again: the Administrators group owns it and it has the
// folders' protected DACL. True when it then passes CheckPath.
bool MakeFolderTrusted(const std::wstring& path);

} // namespace change
} // namespace cordreg
