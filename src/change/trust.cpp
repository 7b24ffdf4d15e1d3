// Who can write the change journal's folders and files, decided on their security descriptors.
#include "change/trust.h"

#include <aclapi.h>

#include <cstddef>
#include <cstring>

namespace cordreg {
namespace change {
namespace {

// A SID of N parts laid out as the system lays it out: revision 1, the count, the authority, the
// parts.
template <size_t N> struct Sid {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    DWORD parts[N];
};

// SYSTEM, the Administrators group, NT SERVICE\TrustedInstaller (S-1-5-80 and the SHA-1 of
// "TRUSTEDINSTALLER" in UTF-16), and OWNER RIGHTS (S-1-3-4), which stands for the owner; the
// Users group only reads.
constexpr Sid<1> kSystem = {1, 1, {0, 0, 0, 0, 0, 5}, {SECURITY_LOCAL_SYSTEM_RID}};
constexpr Sid<2> kAdministrators = {
    1, 2, {0, 0, 0, 0, 0, 5}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
constexpr Sid<6> kTrustedInstaller = {
    1, 6, {0, 0, 0, 0, 0, 5}, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};
constexpr Sid<1> kOwnerRights = {1, 1, {0, 0, 0, 0, 0, 3}, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};
constexpr Sid<2> kUsers = {
    1, 2, {0, 0, 0, 0, 0, 5}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}};
const void* const kTrustedSids[] = {&kSystem, &kAdministrators, &kTrustedInstaller};

bool Equal(PSID sid, const void* fixed) {
    return EqualSid(sid, const_cast<void*>(fixed)) != 0;
}

bool IsTrusted(PSID sid, PSID owner, PSID trustedUser) {
    for (const void* trusted : kTrustedSids) {
        if (Equal(sid, trusted)) {
            return true;
        }
    }
    if (trustedUser != nullptr && EqualSid(sid, trustedUser)) {
        return true;
    }
    // OWNER RIGHTS and the owner's own SID stand for the owner.
    return owner != nullptr && (Equal(sid, &kOwnerRights) || EqualSid(sid, owner)) &&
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

// The descriptors the library gives its journal's folders and files and its lock, laid out as the
// system lays out a self-relative descriptor with its DACL (and owner) inside: made at compile
// time, so that no change parses a descriptor's text (ConvertStringSecurityDescriptor... costs as
// much as a call to the system under Wine).
template <size_t N> struct Ace {
    ACE_HEADER header;
    ACCESS_MASK mask;
    Sid<N> sid;
};
constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr ACCESS_MASK kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr WORD kProtectedDacl = SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED;

template <size_t N> constexpr Ace<N> Allow(BYTE flags, ACCESS_MASK mask, const Sid<N>& sid) {
    return {{ACCESS_ALLOWED_ACE_TYPE, flags, sizeof(Ace<N>)}, mask, sid};
}

// "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)"
struct FolderDescriptor {
    SECURITY_DESCRIPTOR_RELATIVE header;
    ACL dacl;
    Ace<1> system;
    Ace<2> administrators;
    Ace<2> users;
};
alignas(DWORD) constexpr FolderDescriptor kFolderDescriptor = {
    {SECURITY_DESCRIPTOR_REVISION, 0, kProtectedDacl, 0, 0, 0, offsetof(FolderDescriptor, dacl)},
    {ACL_REVISION, 0, sizeof(FolderDescriptor) - offsetof(FolderDescriptor, dacl), 3, 0},
    Allow(kInherited, FILE_ALL_ACCESS, kSystem),
    Allow(kInherited, FILE_ALL_ACCESS, kAdministrators),
    Allow(kInherited, kReadAndRun, kUsers),
};

// "D:P(A;;FA;;;SY)(A;;FA;;;BA)"
struct FileDescriptor {
    SECURITY_DESCRIPTOR_RELATIVE header;
    ACL dacl;
    Ace<1> system;
    Ace<2> administrators;
};
alignas(DWORD) constexpr FileDescriptor kFileDescriptor = {
    {SECURITY_DESCRIPTOR_REVISION, 0, kProtectedDacl, 0, 0, 0, offsetof(FileDescriptor, dacl)},
    {ACL_REVISION, 0, sizeof(FileDescriptor) - offsetof(FileDescriptor, dacl), 2, 0},
    Allow(0, FILE_ALL_ACCESS, kSystem),
    Allow(0, FILE_ALL_ACCESS, kAdministrators),
};

// "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)"
struct LockDescriptor {
    SECURITY_DESCRIPTOR_RELATIVE header;
    Sid<2> owner;
    ACL dacl;
    Ace<1> system;
    Ace<2> administrators;
};
alignas(DWORD) constexpr LockDescriptor kLockDescriptor = {
    {SECURITY_DESCRIPTOR_REVISION, 0, kProtectedDacl, offsetof(LockDescriptor, owner), 0, 0,
     offsetof(LockDescriptor, dacl)},
    kAdministrators,
    {ACL_REVISION, 0, sizeof(LockDescriptor) - offsetof(LockDescriptor, dacl), 2, 0},
    Allow(0, GENERIC_ALL, kSystem),
    Allow(0, GENERIC_ALL, kAdministrators),
};

template <typename Descriptor> PSECURITY_DESCRIPTOR Pointer(const Descriptor& descriptor) {
    return const_cast<Descriptor*>(&descriptor); // the system only reads it
}

Distrust Unexamined(DWORD error) {
    Distrust found;
    found.kind = Distrust::kUnexamined;
    found.number = error;
    return found;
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

Distrust CheckPath(const std::wstring& path, DWORD attributes) {
    // By name: a link or a junction shows as one only to a call that does not follow it.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        attributes = GetFileAttributesW(path.c_str());
    }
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

PSECURITY_DESCRIPTOR JournalFolderSecurity() {
    return Pointer(kFolderDescriptor);
}

PSECURITY_DESCRIPTOR JournalFileSecurity() {
    return Pointer(kFileDescriptor);
}

PSECURITY_DESCRIPTOR LockSecurity() {
    return Pointer(kLockDescriptor);
}

bool MakeFolderTrusted(const std::wstring& path) {
    // Ownership with the DACL in one call; what the call could not change shows in the check.
    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                              PROTECTED_DACL_SECURITY_INFORMATION,
                          const_cast<Sid<2>*>(&kAdministrators), nullptr,
                          const_cast<ACL*>(&kFolderDescriptor.dacl), nullptr);
    return !CheckPath(path);
}

} // namespace change
} // namespace cordreg
