// Who can write the change journal's folders and files, decided on their security descriptors.
#include "change/trust.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

namespace cordreg {
namespace change {
namespace {

// A SID laid out as the system lays it out: revision 1, the count, the authority, the parts.
struct FixedSid {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    DWORD parts[6];
};

// SYSTEM, the Administrators group, NT SERVICE\TrustedInstaller (S-1-5-80 and the SHA-1 of
// "TRUSTEDINSTALLER" in UTF-16), and OWNER RIGHTS (S-1-3-4), which stands for the owner.
const FixedSid kTrustedSids[] = {
    {1, 1, {0, 0, 0, 0, 0, 5}, {SECURITY_LOCAL_SYSTEM_RID}},
    {1, 2, {0, 0, 0, 0, 0, 5}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}},
    {1, 6, {0, 0, 0, 0, 0, 5}, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}},
};
const FixedSid kOwnerRights = {1, 1, {0, 0, 0, 0, 0, 3}, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};

bool Equal(PSID sid, const FixedSid& fixed) {
    return EqualSid(sid, const_cast<FixedSid*>(&fixed)) != 0;
}

bool IsTrusted(PSID sid, PSID owner, PSID trustedUser) {
    for (const FixedSid& trusted : kTrustedSids) {
        if (Equal(sid, trusted)) {
            return true;
        }
    }
    if (trustedUser != nullptr && EqualSid(sid, trustedUser)) {
        return true;
    }
    // OWNER RIGHTS and the owner's own SID stand for the owner.
    return owner != nullptr && (Equal(sid, kOwnerRights) || EqualSid(sid, owner)) &&
           IsTrusted(owner, nullptr, trustedUser);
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

} // namespace

Distrust CheckDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID trustedUser, DWORD rights) {
    Distrust found;
    found.kind = Distrust::kGranted;
    if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) {
        found.special = Distrust::kNoDescriptor;
        return found;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        found.kind = Distrust::kOwner;
        found.special = Distrust::kNoOwner;
        return found;
    }
    if (!IsTrusted(owner, nullptr, trustedUser)) {
        found.kind = Distrust::kOwner;
        CopySid(sizeof(found.principal), found.principal, owner);
        return found;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr) {
        found.special = Distrust::kNoDacl;
        return found;
    }
    // Every ACE counts: inherited ones and those that only pass on to children (a file created
    // in the folder gets them) as much as the folder's own.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            found.special = Distrust::kMalformedDacl;
            return found;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE) {
            found.special = Distrust::kCompoundAce;
            return found;
        }
        DWORD mask = 0;
        PSID sid = AllowedSid(header, &mask);
        if (sid != nullptr && (mask & rights) != 0 && !IsTrusted(sid, owner, trustedUser)) {
            CopySid(sizeof(found.principal), found.principal, sid);
            return found;
        }
    }
    return Distrust();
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

Distrust CheckLinks(DWORD attributes, DWORD links) {
    Distrust found;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        found.kind = Distrust::kLink;
    } else if (links > 1) {
        found.kind = Distrust::kHardLink;
        found.number = links;
    }
    return found;
}

namespace {

Distrust Unexamined(DWORD error) {
    Distrust found;
    found.kind = Distrust::kUnexamined;
    found.number = error;
    return found;
}

} // namespace

Distrust CheckPath(const std::wstring& path) {
    // By name: a link or a junction shows as one only to a call that does not follow it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Unexamined(GetLastError());
    }
    Distrust found = CheckLinks(attributes, 1);
    if (found) {
        return found;
    }
    // An owner and a DACL that the library would accept fit many times over; a larger
    // descriptor is not examined, and so not trusted.
    alignas(DWORD) BYTE buffer[4096];
    DWORD needed = 0;
    if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          buffer, sizeof(buffer), &needed)) {
        return Unexamined(GetLastError());
    }
    return CheckDescriptor(buffer, TrustedProcessUser(), kWritingRights);
}

Distrust CheckFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        return Unexamined(GetLastError());
    }
    Distrust found = CheckLinks(information.dwFileAttributes, information.nNumberOfLinks);
    if (found) {
        return found;
    }
    return CheckObject(file, SE_FILE_OBJECT, kWritingRights);
}

Distrust CheckObject(HANDLE object, SE_OBJECT_TYPE type, DWORD rights) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        return Unexamined(result);
    }
    const UniqueLocal held(descriptor);
    return CheckDescriptor(descriptor, TrustedProcessUser(), rights);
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
    // Ownership with the DACL in one call; what the call could not change shows in the check.
    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                              PROTECTED_DACL_SECURITY_INFORMATION,
                          const_cast<FixedSid*>(&kTrustedSids[1]), nullptr, dacl, nullptr);
    return !CheckPath(path);
}

} // namespace change
} // namespace cordreg
