// The change journal's findings as texts for a person: cordctl's status, recover and the
// explanations of failed changes print them. The library's own path decides without them.
#pragma once

#include "change/journal.h"
#include "change/trust.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// A number in decimal: the C runtime's formatting would bring its whole printf along.
std::wstring Decimal(unsigned long value);
// "BUILTIN\Users", "Everyone"; the SID's text when it has no name here.
std::wstring NameOf(PSID sid);
// "can be written by BUILTIN\Users", "is owned by ...", "is a link or a junction", "has 2 names
// (a hard link)", "cannot be examined (error 5)"; empty when nothing was found.
std::wstring DistrustText(const Distrust& distrust);
// "a saved tree is not named as its path".
std::wstring RecordFaultText(RecordFault fault);
// "has a record whose checksum does not match (record 3)"; empty for a journal that parsed.
std::wstring DamageText(const ParsedJournal& parsed);

// CheckDescriptor with the principal it found named in who (prefixed "the owner " when it is the
// owner that is not trusted); true when trusted.
bool OnlyTrustedHold(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights,
                     std::wstring* who);
// CheckLinks and CheckPath as texts.
std::wstring LinkReason(DWORD attributes, DWORD links);
std::wstring UntrustedReason(const std::wstring& path, bool isFile);

} // namespace change
} // namespace cordreg
