// The journal file of the running change, the lock across processes, and recovery.
//
// The journal is a file below the machine's common application data folder, not a key below the
// plug-in settings key: a key there would itself be a change to the registry the journal
// describes (the levels it needs may not exist before the change, and the scripts walk that key),
// and it would leave traces in a registry that a plan copies.
//
// A journal is applied to the machine as it says, so it is trusted no further than its folders:
// before a record is read, every level of the folder and the file itself must be writable by the
// system and the administrators only, and none may be a link or a junction. A folder that is not
// is made so (the library runs with the rights to do that whenever it changes anything), and the
// journals in it are set aside unread, renamed for a person to inspect. A journal that does not
// parse whole (a wrong header, a record whose checksum or shape is wrong, a file larger than any
// change writes) is set aside the same way: no record of it is applied.
//
// Each record is on disk before the change it describes reaches the platform (the file is
// written through the cache), and the commit that empties the journal waits for the registry's
// own write-back of what the change wrote (RegFlushKey), so that after a power loss the
// journal still describes whatever part of the change the registry kept.
#include "change/journal.h"

#include "change/object_names.h"
#include "change/owned_internal.h"
#include "change/records.h"
#include "common/plugin_constants.h"
#include "common/text.h"
#include "registry/key_holder.h"

#include <aclapi.h>

#include <cstring>
#include <cwchar>
#include <new>

namespace cordreg {
namespace change {
namespace {

// The header: a magic, the format's number and a checksum of both. Each record follows as its
// length, a checksum of the length and the bytes, and the bytes.
// The plug-in's folder below the common application data folder, and its lock with dots for
// backslashes: "\\ProgramData\\Orvane\\Cordane\\1.4.1\\change-",
// "Global\\Orvane.Cordane.1.4.1.Change.".
constexpr auto kJournalFolder =
    JoinWide(L"\\ProgramData\\", WidenAscii(kPluginProductPath), L"\\change-");
constexpr auto kLockPrefix =
    JoinWide(L"Global\\", WidenAscii(kPluginProductPath, L'.'), L".Change.");

constexpr char kMagic[8] = {'C', 'R', 'D', 'J', 'R', 'N', 'L', '\x1A'};
constexpr uint32_t kFormat = 2;
constexpr size_t kHeaderSize = sizeof(kMagic) + 8;
constexpr size_t kFrameSize = 8;

// CRC-32 (IEEE 802.3). The table is made on first use, in memory the image does not carry;
// filling it twice in two threads writes the same values.
uint32_t g_crcTable[256];
volatile LONG g_crcTableMade = 0;

uint32_t Crc(uint32_t crc, const void* data, size_t size) {
    if (g_crcTableMade == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            g_crcTable[i] = c;
        }
        InterlockedExchange(&g_crcTableMade, 1);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = g_crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t ReadNumber(const char* at) {
    uint32_t value = 0;
    RecordReader reader(at, 4);
    reader.Number(&value);
    return value;
}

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
    uint64_t hash = kFnvBasis;
    for (wchar_t c : text) {
        hash = FnvStep(hash, static_cast<unsigned short>(c));
    }
    std::wstring out(16, L'0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<wchar_t>(LowerHexDigit(hash & 0xF));
        hash >>= 4;
    }
    return out;
}

// The levels the library keeps its journals in, from the common application data folder down.
// Only the levels below it are the library's; the folder itself is the system's (ordinary users
// may create folders in it), so of it only a link or a junction disqualifies.
// The end of the level after the one ending at end ("C:\ProgramData" first), npos past the last.
size_t NextLevel(const std::wstring& folder, size_t end) {
    if (end == folder.size()) {
        return std::wstring::npos;
    }
    const size_t next = folder.find(L'\\', end == 0 ? 3 : end + 1);
    return next == std::wstring::npos ? folder.size() : next;
}

// Sets aside every journal in folder (a folder that was not trusted), also when it has been
// trusted again since: somebody else may have written it meanwhile. On failure check says which.
bool SetAsideAll(const std::wstring& folder, FolderCheck* check) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((folder + L"\\change-*.journal").c_str(), &found));
    if (!find) {
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES;
    }
    do {
        std::wstring moved;
        const std::wstring path = folder + L'\\' + found.cFileName;
        // One that went meanwhile leaves nothing to set aside.
        if (!SetAside(path, L"untrusted", &moved) && GetLastError() != ERROR_FILE_NOT_FOUND &&
            GetLastError() != ERROR_PATH_NOT_FOUND) {
            check->kind = FolderCheck::kCannotSetAside;
            check->path = path;
            check->error = GetLastError();
            return false;
        }
    } while (FindNextFileW(find.Get(), &found));
    return true;
}

// The rights on the lock that nobody but a trusted principal may hold (CheckLock).
constexpr DWORD kHoldingRights = SYNCHRONIZE | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL |
                                 GENERIC_EXECUTE | MAXIMUM_ALLOWED | MUTANT_QUERY_STATE;

// Reads the open journal, at most kMaxJournalSize bytes; false when it is larger or cannot be read.
bool ReadOpen(HANDLE file, std::string* bytes) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart > kMaxJournalSize) {
        return false;
    }
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        return false;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    return bytes->empty() ||
           (ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) &&
            read == bytes->size());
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

UniqueFile OpenJournal(const std::wstring& path) {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), JournalFileSecurity(), FALSE};
    return UniqueFile(CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, FILE_SHARE_READ,
        &attributes, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr));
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

// Writes all of bytes at the file's position; the journal's handle writes through the cache
// (FILE_FLAG_WRITE_THROUGH), so they are on disk when WriteFile returns.
bool WriteDurably(HANDLE file, const void* bytes, size_t size) {
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool ParseWhole(const std::string& bytes, ParsedJournal* parsed);

bool ParseWhole(const std::string& bytes, ParsedJournal* parsed) {
    parsed->records.clear();
    parsed->offsets.clear();
    parsed->damage = JournalDamage::kNone;
    parsed->damagedRecord = 0;
    parsed->why = RecordFault::kNone;
    parsed->foreign.clear();
    const std::string header = JournalHeader();
    if (bytes.size() > static_cast<size_t>(kMaxJournalSize)) {
        parsed->damage = JournalDamage::kTooLarge;
        return false;
    }
    if (bytes.size() < header.size()) {
        // Cut while its header was written: no change was made under it.
        if (header.compare(0, bytes.size(), bytes) == 0) {
            return true;
        }
        parsed->damage = JournalDamage::kNoHeader;
        return false;
    }
    if (bytes.compare(0, header.size(), header) != 0) {
        parsed->damage = std::memcmp(bytes.data(), kMagic, 7) == 0 ? JournalDamage::kOtherFormat
                                                                   : JournalDamage::kNoHeader;
        return false;
    }
    size_t at = header.size();
    OwnedPlaces owned;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const uint32_t length = left >= 4 ? ReadNumber(bytes.data() + at) : 0;
        if (left < kFrameSize || left - kFrameSize < length) {
            break; // the last record, cut short while it was written: its change was not made
        }
        const uint32_t crc = ReadNumber(bytes.data() + at + 4);
        const uint32_t computed =
            Crc(Crc(0, bytes.data() + at, 4), bytes.data() + at + kFrameSize, length);
        if (crc != computed) {
            if (left == kFrameSize + length) {
                break; // the last record, torn while it was written
            }
            parsed->damage = JournalDamage::kChecksum;
            parsed->damagedRecord = parsed->records.size() + 1;
            return false;
        }
        std::string record(bytes.data() + at + kFrameSize, length);
        if (!ParseRecord(record, &parsed->why)) {
            parsed->damage = JournalDamage::kRecord;
            parsed->damagedRecord = parsed->records.size() + 1;
            return false;
        }
        if (!owned.Hold(record)) {
            parsed->damage = JournalDamage::kNotOwned;
            parsed->damagedRecord = parsed->records.size() + 1;
            parsed->foreign = std::move(record);
            return false;
        }
        parsed->offsets.push_back(static_cast<LONGLONG>(at));
        parsed->records.push_back(std::move(record));
        at += kFrameSize + length;
    }
    return true;
}

// Whether the registry named identity, the object manager's name of its
// HKEY_LOCAL_MACHINE\SOFTWARE, is a copy a plan made: below
// \REGISTRY\USER\<user>\Software\Cordane plan\.
bool IsPlanCopy(const wchar_t* identity) {
    static const wchar_t kUsers[] = L"\\REGISTRY\\USER\\";
    constexpr size_t kUsersLength = sizeof(kUsers) / sizeof(wchar_t) - 1;
    constexpr size_t kCopiesLength = sizeof(kPlanCopyKey) / sizeof(wchar_t) - 1;
    if (_wcsnicmp(identity, kUsers, kUsersLength) != 0) {
        return false;
    }
    const wchar_t* user = wcschr(identity + kUsersLength, L'\\');
    return user != nullptr && _wcsnicmp(user + 1, kPlanCopyKey, kCopiesLength) == 0 &&
           user[1 + kCopiesLength] == L'\\';
}

} // namespace

std::wstring FolderOf(const std::wstring& file) {
    return file.substr(0, file.rfind(L'\\'));
}

// A new name beside path for a journal set aside: "<path without .journal>.<time>.<why>". The
// file is renamed, never opened: a hard link's other names keep their bytes.
bool SetAside(const std::wstring& path, const wchar_t* why, std::wstring* moved) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // "20261225T223000": the time it was set aside, in UTC.
    const WORD fields[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    wchar_t stamp[16];
    wchar_t* at = stamp;
    for (size_t i = 0; i < 6; ++i) {
        for (unsigned divisor = i == 0 ? 1000 : 10; divisor != 0; divisor /= 10) {
            *at++ = static_cast<wchar_t>(L'0' + fields[i] / divisor % 10);
        }
        if (i == 2) {
            *at++ = L'T';
        }
    }
    *at = L'\0';
    const std::wstring stem = path.substr(0, path.rfind(L'.'));
    for (wchar_t attempt = L'0'; attempt <= L'9'; ++attempt) {
        *moved = stem + L'.' + stamp;
        if (attempt != L'0') {
            moved->push_back(L'-');
            moved->push_back(attempt);
        }
        *moved += L'.';
        *moved += why;
        if (MoveFileExW(path.c_str(), moved->c_str(), 0)) {
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

FolderCheck PrepareFolder(const std::wstring& folder, bool fix) {
    FolderCheck check;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), JournalFolderSecurity(), FALSE};
    bool madeRight = false;
    size_t i = 0;
    for (size_t end = NextLevel(folder, 0); end != std::wstring::npos;
         end = NextLevel(folder, end), ++i) {
        const std::wstring level = folder.substr(0, end);
        const DWORD found = GetFileAttributesW(level.c_str());
        if (found == INVALID_FILE_ATTRIBUTES &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            if (!fix) {
                return check; // made as it should be by the first change
            }
            if (i == 0 || (!CreateDirectoryW(level.c_str(), &attributes) &&
                           GetLastError() != ERROR_ALREADY_EXISTS)) {
                check.kind = FolderCheck::kCannotCreate;
                check.path = level;
                check.error = GetLastError();
                return check;
            }
        } else if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            check.kind = FolderCheck::kNotFolder;
            check.path = level;
            return check;
        }
        const Distrust distrust = i == 0 ? CheckLinks(found, 1) : CheckPath(level, found);
        if (!distrust) {
            continue;
        }
        // A link is not made right: it may lead anywhere, and what it leads to is not the
        // library's to change.
        if (!fix || i == 0 || distrust.kind == Distrust::kLink || !MakeFolderTrusted(level)) {
            check.kind = FolderCheck::kUntrusted;
            check.path = level;
            check.distrust = distrust;
            return check;
        }
        madeRight = true;
    }
    if (madeRight) {
        SetAsideAll(folder, &check);
    }
    return check;
}

// The lock: a named mutex per plug-in version and registry. Anyone may create an object of any
// name, so one that is there already is used only when a trusted principal created it and nobody
// else may wait for it; otherwise the change fails at once and says why (a denial that an
// administrator can see and end, never a wait).
LockCheck CheckLock(HANDLE mutex) {
    LockCheck check;
    const Distrust found = CheckObject(mutex, SE_KERNEL_OBJECT, kHoldingRights);
    if (found.kind == Distrust::kUnexamined) {
        check.kind = LockCheck::kCannotOpen;
        check.error = found.number;
        return check;
    }
    check.distrust = found;
    if (check.distrust) {
        check.kind = LockCheck::kUntrusted;
    }
    return check;
}

UniqueKernelObject CreateLock(const std::wstring& name, LockCheck* check) {
    *check = LockCheck();
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), LockSecurity(), FALSE};
    UniqueKernelObject mutex(CreateMutexW(&attributes, FALSE, name.c_str()));
    if (!mutex) {
        check->error = GetLastError();
        check->kind =
            check->error == ERROR_INVALID_HANDLE ? LockCheck::kNotALock : LockCheck::kCannotOpen;
        return mutex;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        *check = CheckLock(mutex.Get());
        if (check->kind != LockCheck::kOk) {
            mutex.Reset();
        }
    }
    return mutex;
}

std::string JournalHeader() {
    RecordWriter header;
    header.Get().assign(kMagic, sizeof(kMagic));
    header.Number(kFormat);
    header.Number(Crc(0, header.Get().data(), header.Size()));
    return header.Get();
}

std::string FramedRecord(const std::string& record) {
    RecordWriter framed;
    framed.Number(static_cast<uint32_t>(record.size()));
    framed.Number(Crc(Crc(0, framed.Get().data(), 4), record.data(), record.size()));
    framed.Get().append(record);
    return framed.Get();
}

bool ParseJournal(const std::string& bytes, ParsedJournal* parsed) {
    if (ParseWhole(bytes, parsed)) {
        return true;
    }
    parsed->records.clear(); // nothing of a damaged journal is applied
    parsed->offsets.clear();
    return false;
}

bool FindJournalPlace(JournalPlace* place) {
    // The registry is named by where HKEY_LOCAL_MACHINE\SOFTWARE lives for this process.
    std::wstring identity = L"\\REGISTRY\\MACHINE\\SOFTWARE";
    KeyHolder software;
    if (software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ) == ERROR_SUCCESS) {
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
    place->lock = kLockPrefix.text + fingerprint;
    // A plan's copy is thrown away afterwards, so nothing of its change needs recovering; a plan
    // writes nothing on the machine, not even the journal's folder.
    place->inMemory = IsPlanCopy(identity.c_str());
    if (place->inMemory) {
        return true;
    }
    place->file = std::wstring(windows, 2) + kJournalFolder.text + fingerprint + L".journal";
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

// An earlier process's journal, open as file_: set aside when it cannot be trusted or does not
// parse, else undone and emptied. True when nothing of it is left to undo.
bool Journal::Recover() {
    const bool trusted = !CheckFile(file_.Get());
    std::string bytes;
    ParsedJournal parsed;
    if (!trusted || !ReadOpen(file_.Get(), &bytes) || !ParseJournal(bytes, &parsed)) {
        file_.Reset();
        std::wstring moved;
        if (!SetAside(path_, trusted ? L"damaged" : L"untrusted", &moved)) {
            return false;
        }
        file_ = OpenJournal(path_);
        return static_cast<bool>(file_);
    }
    if (parsed.records.empty()) {
        return TruncateAt(file_.Get(), 0);
    }
    return UndoRecords(parsed.records, parsed.offsets, file_.Get()) && TruncateAt(file_.Get(), 0);
}

bool Journal::Start() {
    JournalPlace place;
    if (!FindJournalPlace(&place)) {
        return false;
    }
    path_ = place.file;
    software_ = place.software;
    if (!place.inMemory && PrepareFolder(FolderOf(path_), true).kind != FolderCheck::kOk) {
        return false;
    }
    LockCheck lock;
    mutex_ = CreateLock(place.lock, &lock);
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
    records_.clear();
    offsets_.clear();
    if (place.inMemory) {
        return true;
    }
    // One open finds the journal of an unfinished change or starts this one's.
    file_ = OpenJournal(path_);
    const bool existed = file_ && GetLastError() == ERROR_ALREADY_EXISTS;
    if (!file_) {
        Close();
        return false;
    }
    if (existed && !Recover()) {
        Close(); // a journal that could not be undone stays for a later recovery
        return false;
    }
    // A new file is written from its start; an earlier one has been emptied or renamed away by
    // Recover, and the position goes back to the start with it.
    const std::string header = JournalHeader();
    LARGE_INTEGER start = {};
    if ((existed && !SetFilePointerEx(file_.Get(), start, nullptr, FILE_BEGIN)) ||
        !WriteDurably(file_.Get(), header.data(), header.size())) {
        RemoveJournal(file_, path_);
        Close();
        return false;
    }
    end_ = static_cast<LONGLONG>(header.size());
    return true;
}

bool Journal::Append(const std::string& record) {
    if (record.size() > static_cast<size_t>(kMaxJournalSize) ||
        end_ + static_cast<LONGLONG>(kFrameSize + record.size()) > kMaxJournalSize) {
        return false;
    }
    try {
        const std::string framed = FramedRecord(record);
        // Room for the offset before anything is written: records and offsets stay pairs (the
        // undo takes one of each), for only the record's copy below can still fail, and then
        // neither is added.
        offsets_.reserve(offsets_.size() + 1);
        if (!path_.empty() && !WriteDurably(file_.Get(), framed.data(), framed.size())) {
            TruncateAt(file_.Get(), end_);
            return false;
        }
        records_.push_back(record);
        offsets_.push_back(end_);
        end_ += static_cast<LONGLONG>(framed.size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Journal::DropLast() {
    if (!records_.empty() && (path_.empty() || TruncateAt(file_.Get(), offsets_.back()))) {
        end_ = offsets_.back();
        records_.pop_back();
        offsets_.pop_back();
    }
}

void Journal::Commit(unsigned written) {
    // What the change wrote is on disk before the journal that could undo it goes; a journal kept
    // in memory undoes nothing after this process.
    if (path_.empty()) {
        written = 0;
    }
    for (ULONG_PTR root = 0; written != 0; ++root, written >>= 1) {
        if ((written & 1) != 0) {
            RegFlushKey(reinterpret_cast<HKEY>(0x80000000UL | root));
        }
    }
    records_.clear();
    offsets_.clear();
    // Emptied first: should the file survive its deletion, it holds nothing to undo.
    if (!path_.empty()) {
        TruncateAt(file_.Get(), static_cast<LONGLONG>(kHeaderSize));
        RemoveJournal(file_, path_);
    }
    Close();
}

bool Journal::Undo() {
    const bool undone = UndoRecords(records_, offsets_, file_.Get());
    if (undone && !path_.empty()) {
        RemoveJournal(file_, path_);
    }
    Close();
    return undone;
}

} // namespace change
} // namespace cordreg
