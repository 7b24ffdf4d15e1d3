// Whether the change journal's folders and files can be written by anyone but the machine's
// administrators: a journal is applied to the machine as it says, so one that somebody else could
// have written or replaced is never read.
#pragma once

#include "common/owner.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// The rights that let a principal change a file or a folder's contents, delete it, or give
// itself those rights: write and append (add a file, add a folder), delete, delete a child,
// change permissions, take ownership, and the generic rights that include them.
inline constexpr DWORD kWritingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                                        FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// Decides on a security descriptor: true when only the system, the Administrators group and
// TrustedInstaller are granted any of rights (and the owner, which must be one of those).
// trustedUser, when not null, is one more principal counted among them: the administrator this
// process runs as (see TrustedProcessUser). Otherwise who names one principal that is granted
// them ("BUILTIN\Users", "Everyone", "CREATOR OWNER"), prefixed "the owner " when it is the
// owner that is not trusted.
bool OnlyTrustedHold(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights,
                     std::wstring* who);

// The user this process runs as when the process is an elevated administrator, else null. The
// objects such a process creates may be owned by that user rather than by the Administrators
// group (the "object creator" default-owner policy; Wine always does so).
PSID TrustedProcessUser();

// Why a level of the journal's path cannot be trusted whatever its permissions: its attributes
// as the system reports them (FILE_ATTRIBUTE_REPARSE_POINT: a link or a junction, which may
// lead anywhere) and, for a file, how many names it has (a hard link shares its bytes with a
// file elsewhere). Empty when neither holds.
std::wstring LinkReason(DWORD attributes, DWORD links);

// The reason a path of the journal cannot be used, empty when it can: a link, a junction or a
// hard link, or someone else who can write it. isFile asks for the link count as well.
std::wstring UntrustedReason(const std::wstring& path, bool isFile);
// The same for an open file, from its handle.
std::wstring UntrustedReason(HANDLE file);

// The protected DACL a folder of the journal gets (the system and administrators may do
// anything, users may read), and the one a file gets (users may not even open it).
UniqueLocal JournalFolderSecurity();
UniqueLocal JournalFileSecurity();

// Makes the folder at path the journal's again: the Administrators group owns it and it has the
// folders' protected DACL. True when it then passes UntrustedReason.
bool MakeFolderTrusted(const std::wstring& path);

} // namespace change
} // namespace cordreg
