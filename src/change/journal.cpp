// The journal file of the running change, the lock across processes, and recovery.
//
// The journal is a file below the machine's common application data folder, not a key below the
// plug-in settings key: a key there would itself be a change to the registry the journal
// describes (the levels it needs may not exist before the change, and the scripts walk that key),
// and it would leave traces in a registry that a plan copies. The file holds the records in the
// order they were made, each written before its change; the registry writes its own changes back
// lazily, so the journal is not flushed to disk record by record either.
#include "change/journal.h"

#include "change/records.h"
#include "common/plugin_constants.h"
#include "settings/settings.h"

#include <sddl.h>

#include <cstring>
#include <new>

namespace cordreg {
namespace change {
namespace {

constexpr char kMagic[8] = {'C', 'R', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kMaxRecord = 0x40000000;

// FNV-1a over the upper-cased text: the registry compares names without regard to case.
std::wstring Fingerprint(std::wstring text) {
    if (!text.empty()) {
        // kernel32's mapping: the library keeps user32 out of the processes that load it.
        std::wstring upper(text.size(), L'\0');
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(),
                         static_cast<int>(text.size()), &upper[0],
                         static_cast<int>(upper.size())) == static_cast<int>(text.size())) {
            text = upper;
        }
    }
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t c : text) {
        hash = (hash ^ static_cast<unsigned short>(c)) * 1099511628211ull;
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring out(16, L'0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = kHex[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

// Creates every missing level of folder; only the levels made here get a DACL of their own, which
// lets administrators and the system alone write: a journal is applied to the machine as it says,
// so nobody else may plant one.
bool CreateJournalFolder(const std::wstring& folder) {
    const DWORD existing = GetFileAttributesW(folder.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true; // there from an earlier change
    }
    UniqueLocal descriptor;
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", SDDL_REVISION_1, &converted,
            nullptr)) {
        descriptor.Reset(converted);
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
    for (size_t end = folder.find(L'\\', 3); end != std::wstring::npos;
         end = folder.find(L'\\', end + 1)) {
        const std::wstring level = folder.substr(0, end);
        if (!CreateDirectoryW(level.c_str(), descriptor ? &attributes : nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
}

bool ReadJournal(const std::wstring& path, std::vector<std::string>* records,
                 std::vector<LONGLONG>* offsets) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, nullptr)) {
        return false;
    }
    records->clear();
    offsets->clear();
    if (bytes.size() < sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return true; // cut before its header: no change was made under it
    }
    size_t at = sizeof(kMagic);
    while (bytes.size() - at >= 4) {
        RecordReader size(bytes.data() + at, 4);
        uint32_t length = 0;
        size.Number(&length);
        if (bytes.size() - at - 4 < length) {
            break; // a record cut short was never followed by its change
        }
        offsets->push_back(static_cast<LONGLONG>(at));
        records->emplace_back(bytes.data() + at + 4, length);
        at += 4 + length;
    }
    return true;
}

bool TruncateAt(HANDLE file, LONGLONG offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Undoes records from the last back to the first, cutting each off the file once it is undone,
// so that an undo that stops (or a process that dies meanwhile) resumes at the record it
// stopped at. True when none is left.
bool UndoRecords(std::vector<std::string>& records, std::vector<LONGLONG>& offsets, HANDLE file) {
    while (!records.empty()) {
        if (UndoRecord(records.back()) != ERROR_SUCCESS) {
            return false;
        }
        if (file != INVALID_HANDLE_VALUE && !TruncateAt(file, offsets.back())) {
            return false;
        }
        records.pop_back();
        offsets.pop_back();
    }
    return true;
}

UniqueFile OpenJournal(const std::wstring& path, DWORD disposition) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
}

// Closes the journal and deletes it: through its open handle, which saves opening it again by
// name, or else by name. True when it is gone, or goes with the last handle on it.
bool RemoveJournal(UniqueFile& file, const std::wstring& path) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool deleting = file && SetFileInformationByHandle(file.Get(), FileDispositionInfo,
                                                             &disposition, sizeof(disposition));
    file.Reset();
    return deleting || DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Undoes the change that the journal file an earlier process left describes, open as file, and
// empties the file. True when it was undone completely; otherwise what is left of it stays.
bool RecoverJournal(HANDLE file, const std::wstring& path) {
    std::vector<std::string> records;
    std::vector<LONGLONG> offsets;
    return ReadJournal(path, &records, &offsets) && UndoRecords(records, offsets, file) &&
           TruncateAt(file, 0);
}

} // namespace

bool FindJournalPlace(JournalPlace* place) {
    // The registry is named by where HKEY_LOCAL_MACHINE\SOFTWARE lives for this process.
    std::wstring identity = L"\\REGISTRY\\MACHINE\\SOFTWARE";
    KeyHolder software;
    if (software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", kKeyRead) == ERROR_SUCCESS) {
        std::wstring path;
        if (KeyPath(software.Get(), &path)) {
            identity = path;
            place->software = path;
        }
    }
    // The common application data folder of the system drive. Not through the shell, which
    // writes its "Shell Folders" keys into the registry it is asked in, nor through the caller's
    // environment: every caller must find the same journal.
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length < 3 || length >= MAX_PATH || windows[1] != L':') {
        return false;
    }
    const std::wstring fingerprint = Fingerprint(identity);
    place->file = std::wstring(windows, 2) + L"\\ProgramData\\Orvane\\Cordane\\1.4.1\\change-" +
                  fingerprint + L".journal";
    place->lock = L"Global\\Orvane.Cordane.1.4.1.Change." + fingerprint;
    return true;
}

bool FindUnfinishedChange(std::wstring* file, size_t* records) {
    JournalPlace place;
    if (!FindJournalPlace(&place) ||
        GetFileAttributesW(place.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    std::vector<std::string> kept;
    std::vector<LONGLONG> offsets;
    *file = place.file;
    *records = ReadJournal(place.file, &kept, &offsets) ? kept.size() : 0;
    return true;
}

Journal::~Journal() {
    Close();
}

void Journal::Close() {
    file_.Reset();
    owned_.Reset(); // ReleaseMutex
    mutex_.Reset();
}

bool Journal::Start() {
    JournalPlace place;
    if (!FindJournalPlace(&place)) {
        return false;
    }
    path_ = place.file;
    software_ = place.software;
    mutex_.Reset(CreateMutexW(nullptr, FALSE, place.lock.c_str()));
    if (!mutex_) {
        return false;
    }
    // An abandoned mutex: its holder died during its change, whose journal is undone below.
    const DWORD wait = WaitForSingleObject(mutex_.Get(), kLockWaitMilliseconds);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        Close();
        return false;
    }
    owned_.Reset(mutex_.Get());
    // One open finds the journal of an unfinished change or starts this one's; the folders are
    // made only when they are missing.
    file_ = OpenJournal(path_, OPEN_ALWAYS);
    bool existed = file_ && GetLastError() == ERROR_ALREADY_EXISTS;
    if (!file_ && GetLastError() == ERROR_PATH_NOT_FOUND &&
        CreateJournalFolder(path_.substr(0, path_.rfind(L'\\') + 1))) {
        file_ = OpenJournal(path_, OPEN_ALWAYS);
        existed = file_ && GetLastError() == ERROR_ALREADY_EXISTS;
    }
    if (!file_ || (existed && !RecoverJournal(file_.Get(), path_))) {
        Close(); // a journal that could not be undone stays for a later recovery
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file_.Get(), kMagic, sizeof(kMagic), &written, nullptr) ||
        written != sizeof(kMagic)) {
        RemoveJournal(file_, path_);
        Close();
        return false;
    }
    records_.clear();
    offsets_.clear();
    end_ = sizeof(kMagic);
    return true;
}

bool Journal::Append(const std::string& record) {
    if (record.size() > kMaxRecord) {
        return false;
    }
    try {
        LARGE_INTEGER end;
        end.QuadPart = end_;
        RecordWriter framed;
        framed.Bytes(record.data(), record.size());
        DWORD written = 0;
        if (!WriteFile(file_.Get(), framed.Get().data(), static_cast<DWORD>(framed.Size()),
                       &written, nullptr) ||
            written != framed.Size()) {
            TruncateAt(file_.Get(), end.QuadPart);
            return false;
        }
        records_.push_back(record);
        offsets_.push_back(end.QuadPart);
        end_ += static_cast<LONGLONG>(framed.Size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Journal::DropLast() {
    if (!records_.empty() && TruncateAt(file_.Get(), offsets_.back())) {
        end_ = offsets_.back();
        records_.pop_back();
        offsets_.pop_back();
    }
}

void Journal::Commit() {
    records_.clear();
    offsets_.clear();
    // Emptied first: should the file survive its deletion, it holds nothing to undo.
    TruncateAt(file_.Get(), sizeof(kMagic));
    RemoveJournal(file_, path_);
    Close();
}

bool Journal::Undo() {
    const bool undone = UndoRecords(records_, offsets_, file_.Get());
    if (undone) {
        RemoveJournal(file_, path_);
    }
    Close();
    return undone;
}

} // namespace change
} // namespace cordreg
