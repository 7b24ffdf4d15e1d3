// Who can write the change journal's folders and files, decided on their security descriptors.
#include "change/trust.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

namespace cordreg {
namespace change {
namespace {

// NT SERVICE\TrustedInstaller: S-1-5-80 and the SHA-1 of "TRUSTEDINSTALLER" in UTF-16.
constexpr DWORD kTrustedInstaller[] = {80,         956008885,  3418522649,
                                       1831038044, 1853292631, 2271478464};

struct SidBuffer {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    PSID Get() { return bytes; }
};

// S-1-5-<subauthorities>.
SidBuffer NtSid(const DWORD* subauthorities, BYTE count) {
    SidBuffer sid;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    InitializeSid(sid.Get(), &nt, count);
    for (BYTE i = 0; i < count; ++i) {
        *GetSidSubAuthority(sid.Get(), i) = subauthorities[i];
    }
    return sid;
}

bool IsTrusted(PSID sid, PSID owner, PSID trustedUser) {
    static const DWORD kSystem[] = {SECURITY_LOCAL_SYSTEM_RID};
    static const DWORD kAdministrators[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    SidBuffer system = NtSid(kSystem, 1);
    SidBuffer administrators = NtSid(kAdministrators, 2);
    SidBuffer installer = NtSid(kTrustedInstaller, 6);
    if (EqualSid(sid, system.Get()) || EqualSid(sid, administrators.Get()) ||
        EqualSid(sid, installer.Get()) || (trustedUser != nullptr && EqualSid(sid, trustedUser))) {
        return true;
    }
    // OWNER RIGHTS (S-1-3-4) and the owner's own SID stand for the owner.
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    SidBuffer ownerRights;
    InitializeSid(ownerRights.Get(), &creator, 1);
    *GetSidSubAuthority(ownerRights.Get(), 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
    return owner != nullptr && (EqualSid(sid, ownerRights.Get()) || EqualSid(sid, owner)) &&
           IsTrusted(owner, nullptr, trustedUser);
}

// "BUILTIN\Users", "Everyone"; the SID's text when it has no name here.
std::wstring NameOf(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) &&
        name[0] != L'\0') {
        return domain[0] != L'\0' ? std::wstring(domain) + L'\\' + name : std::wstring(name);
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        const UniqueLocal held(text);
        return text;
    }
    return L"an unknown principal";
}

// The SID of an ACE that allows access, or null when the ACE allows nothing (denies, audits,
// labels) or is malformed; mask is what it allows.
PSID AllowedSid(const ACE_HEADER* ace, DWORD* mask) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(ace);
    size_t at = sizeof(ACE_HEADER);
    switch (ace->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        if (ace->AceSize < at + 8) {
            return nullptr;
        }
        DWORD flags = 0;
        std::memcpy(&flags, bytes + at + 4, sizeof(flags));
        at += 4 + ((flags & ACE_OBJECT_TYPE_PRESENT) ? 16 : 0) +
              ((flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) ? 16 : 0);
        std::memcpy(mask, bytes + sizeof(ACE_HEADER), sizeof(*mask));
        at += 4;
        if (ace->AceSize < at + 8) {
            return nullptr;
        }
        PSID sid = const_cast<BYTE*>(bytes + at);
        return IsValidSid(sid) && GetLengthSid(sid) <= ace->AceSize - at ? sid : nullptr;
    }
    default:
        return nullptr;
    }
    if (ace->AceSize < at + 4 + 8) {
        return nullptr;
    }
    std::memcpy(mask, bytes + at, sizeof(*mask));
    at += 4;
    PSID sid = const_cast<BYTE*>(bytes + at);
    return IsValidSid(sid) && GetLengthSid(sid) <= ace->AceSize - at ? sid : nullptr;
}

UniqueLocal Descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &converted,
                                                              nullptr)) {
        return UniqueLocal();
    }
    return UniqueLocal(converted);
}

std::wstring DescriptorReason(PSECURITY_DESCRIPTOR descriptor) {
    std::wstring who;
    if (OnlyTrustedHold(descriptor, TrustedProcessUser(), kWritingRights, &who)) {
        return std::wstring();
    }
    if (who.compare(0, 10, L"the owner ") == 0) {
        return L"is owned by " + who.substr(10);
    }
    return L"can be written by " + who;
}

} // namespace

bool OnlyTrustedHold(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights,
                     std::wstring* who) {
    who->clear();
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) {
        *who = L"anyone (no valid security descriptor)";
        return false;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        *who = L"the owner nobody (no owner)";
        return false;
    }
    if (!IsTrusted(owner, nullptr, trustedUser)) {
        *who = L"the owner " + NameOf(owner);
        return false;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr) {
        *who = L"Everyone (no DACL)";
        return false;
    }
    // Every ACE counts: inherited ones and those that only pass on to children (a file created
    // in the folder gets them) as much as the folder's own.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            *who = L"anyone (a malformed DACL)";
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE) {
            *who = L"a compound entry's client";
            return false;
        }
        DWORD mask = 0;
        PSID sid = AllowedSid(header, &mask);
        if (sid == nullptr || (mask & rights) == 0) {
            continue;
        }
        if (!IsTrusted(sid, owner, trustedUser)) {
            *who = NameOf(sid);
            return false;
        }
    }
    return true;
}

PSID TrustedProcessUser() {
    // The process token does not change; asked once.
    static BYTE user[SECURITY_MAX_SID_SIZE];
    static volatile LONG known = 0; // 0 not asked, 1 an administrator, 2 not
    if (known == 0) {
        LONG answer = 2;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            const UniqueKernelObject held(token);
            TOKEN_ELEVATION elevation = {};
            DWORD size = 0;
            BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
            if (GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
                elevation.TokenIsElevated != 0 &&
                GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
                PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
                if (CopySid(sizeof(user), user, sid)) {
                    answer = 1;
                }
            }
        }
        InterlockedExchange(&known, answer);
    }
    return known == 1 ? static_cast<PSID>(user) : nullptr;
}

std::wstring LinkReason(DWORD attributes, DWORD links) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return L"is a link or a junction";
    }
    if (links > 1) {
        return L"has " + std::to_wstring(links) + L" names (a hard link)";
    }
    return std::wstring();
}

std::wstring UntrustedReason(const std::wstring& path, bool isFile) {
    // By name: a link or a junction shows as one only to a call that does not follow it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return L"cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
    }
    std::wstring reason = LinkReason(attributes, 1);
    if (!reason.empty()) {
        return reason;
    }
    if (isFile) {
        const UniqueFile file(CreateFileW(
            path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) {
            return L"cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
        }
        return UntrustedReason(file.Get());
    }
    BYTE buffer[1024];
    DWORD needed = 0;
    const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetFileSecurityW(path.c_str(), asked, buffer, sizeof(buffer), &needed)) {
        return DescriptorReason(buffer);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed > 0x10000) {
        return L"cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
    }
    std::string larger(needed, '\0');
    if (!GetFileSecurityW(path.c_str(), asked, &larger[0], needed, &needed)) {
        return L"cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
    }
    return DescriptorReason(&larger[0]);
}

std::wstring UntrustedReason(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        return L"cannot be examined (error " + std::to_wstring(GetLastError()) + L")";
    }
    std::wstring reason = LinkReason(information.dwFileAttributes, information.nNumberOfLinks);
    if (!reason.empty()) {
        return reason;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        return L"cannot be examined (error " + std::to_wstring(result) + L")";
    }
    const UniqueLocal held(descriptor);
    return DescriptorReason(descriptor);
}

UniqueLocal JournalFolderSecurity() {
    return Descriptor(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)");
}

UniqueLocal JournalFileSecurity() {
    return Descriptor(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

bool MakeFolderTrusted(const std::wstring& path) {
    const UniqueLocal descriptor = JournalFolderSecurity();
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!descriptor || !GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted)) {
        return false;
    }
    static const DWORD kAdministrators[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    SidBuffer administrators = NtSid(kAdministrators, 2);
    // Ownership first, with the DACL in the same call; where taking ownership is refused (the
    // owner is already one of the trusted), the DACL alone.
    if (SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              administrators.Get(), nullptr, dacl, nullptr) != ERROR_SUCCESS) {
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    }
    return UntrustedReason(path, false).empty();
}

} // namespace change
} // namespace cordreg
