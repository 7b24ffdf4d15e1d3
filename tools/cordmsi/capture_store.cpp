// The rollback capture's folder and file, their DACLs, and the checks before one is trusted.
#include "capture_store.h"

#include <windows.h>

#include <cstring>

#include "change/reasons.h"
#include "change/trust.h"
#include "cli/text.h"
#include "common/owner.h"
#include "common/plugin_constants.h"
#include "common/text.h"

namespace cordmsi {
namespace {

constexpr char kMagic[8] = {'C', 'O', 'R', 'D', 'M', 'S', 'I', '1'};
constexpr wchar_t kFileName[] = L"capture.bin";
constexpr size_t kSessionBytes = 38 * sizeof(wchar_t);
constexpr size_t kHeaderSize = sizeof(kMagic) + kSessionBytes + 8 + 8;

uint64_t Checksum(const char* data, size_t size) {
    uint64_t hash = cordreg::kFnvBasis;
    for (size_t i = 0; i < size; ++i) {
        hash = cordreg::FnvStep(hash, static_cast<unsigned char>(data[i]));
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

// False with the reason when what the path names could have been written, replaced or re-permitted
// by anyone but the system and the administrators: the change journal's own check.
bool Refuses(const cordreg::change::Distrust& distrust, const std::wstring& path,
             std::string& error) {
    if (!distrust) {
        return false;
    }
    error = cordctl::Narrow(path) + " " + cordctl::Narrow(cordreg::change::DistrustText(distrust));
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
        error = cordctl::SystemFailure("cannot open", folder, code);
        return handle;
    }
    if (Refuses(cordreg::change::CheckPath(folder), folder, error)) {
        result = LoadResult::kRefused;
        handle.Reset();
    }
    return handle;
}

// The protected DACLs of the change journal's folder and file: the system and the administrators
// may do anything, users may read the folder and not even open the file.
struct JournalSecurity {
    explicit JournalSecurity(PSECURITY_DESCRIPTOR descriptor) {
        attributes.lpSecurityDescriptor = descriptor;
    }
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
    return std::wstring(windows, 2) + L"\\ProgramData\\Cordane " +
           cordreg::Widen(cordreg::kPluginVersion) + L" rollback " + session + L"\\";
}

bool StoreCapture(const std::wstring& session, const std::string& capture, std::string& error) {
    const std::wstring folder = CaptureFolder(session, error);
    if (folder.empty()) {
        return false;
    }
    JournalSecurity folderSecurity(cordreg::change::JournalFolderSecurity());
    JournalSecurity fileSecurity(cordreg::change::JournalFileSecurity());
    std::string bytes(kMagic, sizeof(kMagic));
    bytes.append(reinterpret_cast<const char*>(session.data()), kSessionBytes);
    PutNumber(bytes, capture.size());
    PutNumber(bytes, Checksum(capture.data(), capture.size()));
    bytes += capture;
    // A folder that is there already was not made by this session: someone else may have it.
    if (!CreateDirectoryW(folder.c_str(), &folderSecurity.attributes)) {
        error = cordctl::SystemFailure("cannot create", folder, GetLastError());
        return false;
    }
    // From here a failure takes away what this call made: the rollback action refuses a partial
    // file and keeps it, and leaves an empty folder alone, both for good. A link put in the
    // folder's place is removed itself, never followed; a folder someone else filled is not empty
    // and stays.
    if (Refuses(cordreg::change::CheckPath(folder), folder, error)) {
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    const std::wstring path = folder + kFileName;
    cordreg::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &fileSecurity.attributes,
                                         CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get())) {
        error = cordctl::SystemFailure("cannot write", path, GetLastError());
        if (file) {
            file.Reset();
            DeleteFileW(path.c_str());
        }
        RemoveDirectoryW(folder.c_str());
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
        error = cordctl::SystemFailure("cannot open", path, code);
        return code == ERROR_FILE_NOT_FOUND ? LoadResult::kMissing : LoadResult::kRefused;
    }
    if (Refuses(cordreg::change::CheckFile(file.Get()), path, error)) {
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
        error = cordctl::SystemFailure("cannot read", path, GetLastError());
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
        error = cordctl::SystemFailure("cannot delete", path, GetLastError());
        return false;
    }
    if (!RemoveDirectoryW(folder.c_str())) {
        error = cordctl::SystemFailure("cannot remove", folder, GetLastError());
        return false;
    }
    return true;
}

} // namespace cordmsi
