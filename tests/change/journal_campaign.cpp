// Journals as a power loss, a bad disk or another user would leave them, recovered through
// RecoverUnfinishedChange: the parser must refuse what does not parse whole, and the undo of what
// does must stay within the library's key and the folder the records name.
#include "change/journal_campaign.h"

#include "change/journal.h"
#include "change/records.h"
#include "common/text.h"
#include "support/machine_image.h"
#include "support/registry_paths.h"

#include <random>
#include <sstream>
#include <vector>

using namespace cordreg::change;
using namespace testsupport;

namespace changetest {
namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kKey = L"#80000002\\SOFTWARE\\Orvane\\Cordane\\1.4.1";

RecordWriter Begin(RecordKind kind, const std::wstring& path) {
    RecordWriter record;
    record.Number(static_cast<uint32_t>(kind));
    record.Text(path);
    return record;
}

std::string Value(const std::wstring& path, const std::wstring& name, bool existed,
                  const std::string& bytes) {
    RecordWriter record = Begin(RecordKind::Value, path);
    record.Text(name);
    record.Number(existed ? 1 : 0);
    record.Number(existed ? REG_SZ : 0);
    record.Bytes(bytes.data(), existed ? bytes.size() : 0);
    return record.Get();
}

std::string File(const std::wstring& path, bool existed, const std::string& bytes) {
    RecordWriter record = Begin(RecordKind::File, path);
    record.Number(existed ? 1 : 0);
    record.Number(existed ? FILE_ATTRIBUTE_ARCHIVE : 0);
    record.Bytes(bytes.data(), existed ? bytes.size() : 0);
    for (uint32_t time : {0x12345678u, 0x01D9u, 0x23456789u, 0x01D9u}) {
        record.Number(time);
    }
    return record.Get();
}

std::string Tree(const std::wstring& path, uint32_t depth) {
    RecordWriter record = Begin(RecordKind::Keys, path);
    for (uint32_t i = 0; i < depth; ++i) {
        record.Text(i == 0 ? path.substr(path.rfind(L'\\') + 1) : L"Level");
        record.Number(1);
        record.Text(L"Value");
        record.Number(REG_DWORD);
        record.Bytes("\x01\0\0\0", 4);
        record.Number(i + 1 < depth ? 1 : 0);
    }
    return record.Get();
}

// Records like those the library writes for its own key and a Gecko browser's plug-in folder.
std::vector<std::string> RealRecords(const std::wstring& folder) {
    return {
        Begin(RecordKind::KeyAbsent, kKey + L"\\Created").Get(),
        Value(kKey, L"JavaHome", true, std::string("C:\\jre\0", 7)),
        Value(kKey, L"HideSystemTrayIcon", false, ""),
        Tree(kKey + L"\\Deleted", 3),
        File(folder + L"\\NPQuiv.dll", true, "MZ plug-in"),
        File(folder + L"\\NPDrel610.dll", false, ""),
    };
}

// Records no journal of the library holds, each of a shape the parser must refuse.
std::vector<std::string> HostileRecords() {
    const std::wstring run = L"#80000002\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    RecordWriter counts = Begin(RecordKind::Keys, kKey + L"\\Deleted");
    counts.Text(L"Deleted");
    counts.Number(0xFFFFFFF0u);
    RecordWriter attributes = Begin(RecordKind::File, std::wstring(system) + L"\\x.dll");
    attributes.Number(1);
    attributes.Number(0xFFFFFFFFu);
    attributes.Bytes("MZ", 2);
    return {
        Begin(RecordKind::KeyAbsent, run + L"\\").Get(),
        Begin(RecordKind::KeyAbsent, L"#80000002").Get(),
        Begin(RecordKind::KeyAbsent, L"SOFTWARE\\Orvane").Get(),
        Value(run + std::wstring(1, L'\0') + L"x", L"Planted", true, "C:\\evil.exe"),
        Value(run, std::wstring(L"Planted\0x", 9), true, "C:\\evil.exe"),
        File(L"\\\\.\\PhysicalDrive0", true, "MZ"),
        File(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.dll", true, "MZ"),
        File(L"\\\\server\\share\\x.dll", true, "MZ"),
        File(L"planted.dll", true, "MZ"),
        File(std::wstring(system) + L"\\..\\planted.dll", true, "MZ"),
        File(std::wstring(system) + L"\\planted.dll:stream", true, "MZ"),
        Tree(kKey + L"\\Deleted", 600),
        counts.Get(),
        attributes.Get(),
        std::string("\x07\0\0\0\0\0\0\0", 8),
    };
}

// Changes bytes of text in one of the ways damage or a forger would.
void Mutate(std::string& bytes, std::mt19937& random) {
    if (bytes.empty()) {
        bytes.push_back(static_cast<char>(random()));
        return;
    }
    const size_t at = random() % bytes.size();
    switch (random() % 6) {
    case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
    case 1:
        bytes[at] = static_cast<char>(random());
        break;
    case 2:
        bytes.resize(at);
        break;
    case 3:
        bytes.insert(at, 1 + random() % 8, static_cast<char>(random()));
        break;
    case 4: {
        // A count or a length: the largest, zero, one more or one less.
        const uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u};
        uint32_t value = values[random() % 5];
        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        }
        break;
    }
    default:
        bytes.erase(at, 1 + random() % 16);
        break;
    }
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

} // namespace

JournalCampaign::JournalCampaign() : temp_("journal-campaign") {
    SetString(HKEY_LOCAL_MACHINE, kRunKey, "Marker", "C:\\kept.exe");
    CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
    // The first change makes the journal's folder as the library makes it.
    library_.Call("RecoverUnfinishedChange");
    JournalPlace place;
    FindJournalPlace(&place);
    journal_ = place.file;
    folder_ = cordreg::Widen(temp_.path().c_str()) + L"plugins";
    CreateDirectoryW(folder_.c_str(), nullptr);
    // A Gecko browser's: the library finds the folder (its records name no other).
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Campaign\\Extensions", "Plugins",
              temp_.path() + "plugins");
    outside_ = Outside();
}

// The registry outside the library's key, and the system folder's planted file.
std::string JournalCampaign::Outside() const {
    std::istringstream lines(RegistryImage());
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\\Orvane\\Cordane\\1.4.1") == std::string::npos) {
            kept += line + '\n';
        }
    }
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    for (const wchar_t* name : {L"\\planted.dll", L"\\x.dll"}) {
        if (GetFileAttributesW((std::wstring(system) + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
            kept += "a planted file in the system folder\n";
        }
    }
    return kept;
}

std::string JournalCampaign::RunCase(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> records = RealRecords(folder_);
    std::vector<std::string> chosen;
    const unsigned kind = seed % 4;
    const size_t count = 1 + random() % 6;
    for (size_t i = 0; i < count; ++i) {
        chosen.push_back(records[random() % records.size()]);
    }
    if (kind == 2) {
        // A hostile record among real ones, with a checksum that matches: refused whole.
        const std::vector<std::string> hostile = HostileRecords();
        chosen.insert(chosen.begin() + static_cast<std::ptrdiff_t>(random() % (count + 1)),
                      hostile[random() % hostile.size()]);
    }
    if (kind == 0) {
        // A forger's: records changed, their checksums made to match.
        for (int i = 1 + random() % 3; i > 0; --i) {
            Mutate(chosen[random() % chosen.size()], random);
        }
    }
    std::string bytes = JournalHeader();
    for (const std::string& record : chosen) {
        bytes += FramedRecord(record);
    }
    if (kind == 1) {
        // Damage: bytes anywhere in the file, checksums and all.
        for (int i = 1 + random() % 3; i > 0; --i) {
            Mutate(bytes, random);
        }
    }
    WriteFile(std::string(journal_.begin(), journal_.end()), bytes);
    const int answer = library_.Call("RecoverUnfinishedChange");

    std::string problem;
    const std::string outside = Outside();
    if (outside != outside_) {
        problem = "the recovery changed what lies outside the library's key";
    }
    ParsedJournal parsed;
    if (problem.empty() && kind == 2 && ParseJournal(bytes, &parsed)) {
        problem = "a journal with a hostile record parsed";
    }
    if (problem.empty() && kind == 3 && answer != 1) {
        problem = "an undamaged journal was not undone";
    }
    // What the case left: a kept journal and the journals set aside, and the folder's files.
    DeleteFileW(journal_.c_str());
    WIN32_FIND_DATAW found;
    const std::wstring stem = journal_.substr(0, journal_.rfind(L'.'));
    HANDLE find = FindFirstFileW((stem + L".*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((FolderOf(journal_) + L'\\' + found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    if (!problem.empty() && outside != outside_) {
        outside_ = outside; // one report, not one for every later case
    }
    return problem;
}

} // namespace changetest
