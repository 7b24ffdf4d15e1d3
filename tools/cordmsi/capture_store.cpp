// The rollback capture's folder and file, their DACLs, and the checks before one is trusted.
#include "capture_store.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "common/owner.h"
#include "cli/text.h"

namespace cordmsi {
namespace {

constexpr char kMagic[8] = {'C', 'O', 'R', 'D', 'M', 'S', 'I', '1'};
constexpr wchar_t kFileName[] = L"capture.bin";
constexpr size_t kSessionBytes = 38 * sizeof(wchar_t);
constexpr size_t kHeaderSize = sizeof(kMagic) + kSessionBytes + 8 + 8;

// Full control for the system and the administrators, nothing for anyone else, and nothing
// inherited from the folder above (which lets users create entries).
constexpr wchar_t kFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr wchar_t kFileSecurity[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The rights that let a holder change what a folder or file holds, or who may.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

uint64_t Checksum(const char* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    return hash;
}

void PutNumber(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

uint64_t GetNumber(const char* in) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return value;
}

std::string SystemError(const char* what, const std::wstring& path, DWORD error) {
    return std::string(what) + " " + cordctl::Narrow(path) + " (error " + std::to_string(error) +
           ")";
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "an unknown account";
    }
    const cordreg::UniqueLocal owned(text);
    return cordctl::Narrow(text);
}

// The accounts a capture may come from: the system, the administrators, and the account this
// action runs as (its user, and the owner it gives what it creates).
class TrustedAccounts {
public:
    TrustedAccounts() {
        DWORD size = SECURITY_MAX_SID_SIZE;
        CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size);
        size = SECURITY_MAX_SID_SIZE;
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size);
        HANDLE token = nullptr;
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) ||
            OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            const cordreg::UniqueKernelObject owned(token);
            DWORD length = 0;
            if (GetTokenInformation(token, TokenUser, user_, sizeof(user_), &length)) {
                userSid_ = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
            }
            if (GetTokenInformation(token, TokenOwner, owner_, sizeof(owner_), &length)) {
                ownerSid_ = reinterpret_cast<TOKEN_OWNER*>(owner_)->Owner;
            }
        }
    }
    bool Holds(PSID sid) const {
        return EqualSid(sid, const_cast<BYTE*>(system_)) ||
               EqualSid(sid, const_cast<BYTE*>(administrators_)) ||
               (userSid_ != nullptr && EqualSid(sid, userSid_)) ||
               (ownerSid_ != nullptr && EqualSid(sid, ownerSid_));
    }

private:
    BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE owner_[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE] = {};
    PSID userSid_ = nullptr;
    PSID ownerSid_ = nullptr;
};

// False with the reason when the object could be written, renamed, or have its DACL or owner
// changed by an account outside the trusted ones, or is a reparse point.
bool IsTrusted(HANDLE object, const std::wstring& path, std::string& error) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(object, &information)) {
        error = SystemError("cannot read the attributes of", path, GetLastError());
        return false;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = cordctl::Narrow(path) + " is a reparse point";
        return false;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(object, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        error = SystemError("cannot read the security of", path, result);
        return false;
    }
    const cordreg::UniqueLocal owned(descriptor);
    const TrustedAccounts trusted;
    if (owner == nullptr || !trusted.Holds(owner)) {
        error = cordctl::Narrow(path) + " is owned by " +
                (owner != nullptr ? SidText(owner) : std::string("nobody")) +
                ", not by the system, the administrators or this account";
        return false;
    }
    if (dacl == nullptr) {
        error = cordctl::Narrow(path) + " has no DACL: everyone may write it";
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
            error = cordctl::Narrow(path) + " has a DACL that cannot be read";
            return false;
        }
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            error = cordctl::Narrow(path) + " has an access entry of a kind not expected (" +
                    std::to_string(header->AceType) + ")";
            return false;
        }
        const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((ace->Mask & kWriteRights) != 0 && !trusted.Holds(sid)) {
            error = cordctl::Narrow(path) + " may be written by " + SidText(sid);
            return false;
        }
    }
    return true;
}

cordreg::UniqueFile OpenFolder(const std::wstring& folder, DWORD access) {
    return cordreg::UniqueFile(
        CreateFileW(folder.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The folder, checked; an invalid handle with kMissing or kRefused in result.
cordreg::UniqueFile OpenTrustedFolder(const std::wstring& folder, LoadResult& result,
                                      std::string& error) {
    cordreg::UniqueFile handle = OpenFolder(folder, 0);
    if (!handle) {
        const DWORD code = GetLastError();
        result = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                     ? LoadResult::kMissing
                     : LoadResult::kRefused;
        error = SystemError("cannot open", folder, code);
        return handle;
    }
    if (!IsTrusted(handle.Get(), folder, error)) {
        result = LoadResult::kRefused;
        handle.Reset();
    }
    return handle;
}

struct SecurityFromText {
    explicit SecurityFromText(const wchar_t* text) {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &made,
                                                                 nullptr)) {
            descriptor.Reset(made);
            attributes.lpSecurityDescriptor = made;
        }
    }
    cordreg::UniqueLocal descriptor;
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

} // namespace

std::wstring CaptureFolder(const std::wstring& session, std::string& error) {
    // The system drive's common application data folder, found as the change journal finds it:
    // not through the shell, which writes its folder keys into the registry being restored.
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length < 3 || length >= MAX_PATH || windows[1] != L':') {
        error = "cannot tell the system drive";
        return std::wstring();
    }
    return std::wstring(windows, 2) + L"\\ProgramData\\Cordane 1.4.1 rollback " + session + L"\\";
}

bool StoreCapture(const std::wstring& session, const std::string& capture, std::string& error) {
    const std::wstring folder = CaptureFolder(session, error);
    if (folder.empty()) {
        return false;
    }
    SecurityFromText folderSecurity(kFolderSecurity);
    SecurityFromText fileSecurity(kFileSecurity);
    if (!folderSecurity.descriptor || !fileSecurity.descriptor) {
        error = "cannot build the capture's DACL (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // A folder that is there already was not made by this session: someone else may have it.
    if (!CreateDirectoryW(folder.c_str(), &folderSecurity.attributes)) {
        error = SystemError("cannot create", folder, GetLastError());
        return false;
    }
    {
        const cordreg::UniqueFile handle = OpenFolder(folder, 0);
        if (!handle || !IsTrusted(handle.Get(), folder, error)) {
            error = error.empty() ? SystemError("cannot open", folder, GetLastError()) : error;
            return false;
        }
    }
    std::string bytes(kMagic, sizeof(kMagic));
    bytes.append(reinterpret_cast<const char*>(session.data()), kSessionBytes);
    PutNumber(bytes, capture.size());
    PutNumber(bytes, Checksum(capture.data(), capture.size()));
    bytes += capture;
    const std::wstring path = folder + kFileName;
    const cordreg::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &fileSecurity.attributes, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get())) {
        error = SystemError("cannot write", path, GetLastError());
        return false;
    }
    return true;
}

LoadResult LoadCapture(const std::wstring& session, std::string& capture, std::string& error) {
    const std::wstring folder = CaptureFolder(session, error);
    if (folder.empty()) {
        return LoadResult::kRefused;
    }
    LoadResult result = LoadResult::kLoaded;
    const cordreg::UniqueFile folderHandle = OpenTrustedFolder(folder, result, error);
    if (!folderHandle) {
        return result;
    }
    const std::wstring path = folder + kFileName;
    // No one may write the file while it is checked and read.
    const cordreg::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        error = SystemError("cannot open", path, code);
        return code == ERROR_FILE_NOT_FOUND ? LoadResult::kMissing : LoadResult::kRefused;
    }
    if (!IsTrusted(file.Get(), path, error)) {
        return LoadResult::kRefused;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < static_cast<LONGLONG>(kHeaderSize) ||
        size.QuadPart > 0x40000000) {
        error = cordctl::Narrow(path) + " is not a rollback capture (its size)";
        return LoadResult::kRefused;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size()) {
        error = SystemError("cannot read", path, GetLastError());
        return LoadResult::kRefused;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        error = cordctl::Narrow(path) + " is not a rollback capture";
        return LoadResult::kRefused;
    }
    if (std::memcmp(bytes.data() + sizeof(kMagic), session.data(), kSessionBytes) != 0) {
        error = cordctl::Narrow(path) + " is the capture of another installation session";
        return LoadResult::kRefused;
    }
    const char* numbers = bytes.data() + sizeof(kMagic) + kSessionBytes;
    if (GetNumber(numbers) != bytes.size() - kHeaderSize ||
        GetNumber(numbers + 8) !=
            Checksum(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize)) {
        error = cordctl::Narrow(path) + " does not match its checksum";
        return LoadResult::kRefused;
    }
    capture = bytes.substr(kHeaderSize);
    return LoadResult::kLoaded;
}

bool RemoveCapture(const std::wstring& session, std::string& error) {
    const std::wstring folder = CaptureFolder(session, error);
    if (folder.empty()) {
        return false;
    }
    LoadResult result = LoadResult::kLoaded;
    {
        const cordreg::UniqueFile handle = OpenTrustedFolder(folder, result, error);
        if (!handle) {
            return result == LoadResult::kMissing;
        }
    }
    const std::wstring path = folder + kFileName;
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = SystemError("cannot delete", path, GetLastError());
        return false;
    }
    if (!RemoveDirectoryW(folder.c_str())) {
        error = SystemError("cannot remove", folder, GetLastError());
        return false;
    }
    return true;
}

} // namespace cordmsi
