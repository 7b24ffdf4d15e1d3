// Registry and folder images: full walks with the wide functions, raw bytes as stored.
#include "support/machine_image.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace testsupport {
namespace {

// Turns registry trees and folders into sorted text, one line for each entry, and compares two
// such texts. WalkKey and WalkFolder recurse and append to one vector of lines, which Join sorts
// so that the order of enumeration does not matter. A key or file that cannot be opened gets a
// line saying so, and the walk goes on. File contents appear as numbers given out by
// ContentNumber, so folder images are comparable only within one process.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        // Control characters are escaped too, so a line break inside a name cannot split an image
        // line in two.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            static const char kHex[] = "0123456789abcdef";
            escaped[0] = '\\';
            escaped[1] = 'u';
            for (int i = 0; i < 4; ++i) {
                escaped[2 + i] = kHex[(c >> (12 - 4 * i)) & 0xF];
            }
            // The array has no terminating null, hence the explicit length of 6.
            out.append(escaped, 6);
        }
    }
    return out;
}

std::string Hex(const BYTE* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
    return out;
}

// Each registry call is a round trip to the wineserver that every process of the prefix shares:
// the counts from RegQueryInfoKeyW end both enumerations without a last call that finds nothing.
void WalkKey(HKEY key, const std::string& path, std::vector<std::string>& lines) {
    lines.push_back(path);
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        lines.push_back(path + " (cannot be counted)");
        return;
    }
    // The reported name length leaves out the terminating null, which RegEnumValueW needs room
    // for. The spare data byte keeps the buffer from being empty when no value holds data.
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD i = 0; i < values; ++i) {
        // The call replaces both capacities with the lengths it returns, so they are set again for
        // each value.
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        // A default value has an empty name: the text "A" stored there as REG_SZ with its null
        // gives path||1|41000000.
        lines.push_back(path + "|" + Narrow(std::wstring(name.data(), nameSize)) + "|" +
                        std::to_string(type) + "|" + Hex(data.data(), dataSize));
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        // Key names have at most 255 characters, so this holds the longest one with its null.
        wchar_t subkey[256];
        DWORD size = 256;
        if (RegEnumKeyExW(key, i, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY child = nullptr;
        const std::string childPath = path + "\\" + Narrow(std::wstring(subkey, size));
        // The key is opened by its raw name; the escaped form in childPath serves only as text.
        if (RegOpenKeyExW(key, subkey, 0, KEY_READ, &child) != ERROR_SUCCESS) {
            lines.push_back(childPath + " (cannot be read)");
            continue;
        }
        WalkKey(child, childPath, lines);
        RegCloseKey(child);
    }
}

// A file's bytes as a number: the same bytes have the same number and other bytes another, for as
// long as this process runs. A line then holds a file of megabytes (a copy of the library) in a few
// characters, and images still compare the bytes exactly.
std::string ContentNumber(const std::string& bytes) {
    static std::mutex lock;
    static std::map<std::string, size_t> numbers;
    std::lock_guard<std::mutex> guard(lock);
    // emplace leaves an existing entry alone, so known bytes keep their number and new ones get
    // the next: contents A, B, A give #1, #2, #1. The map keys are the full contents, which stay
    // in memory until the process ends.
    const auto found = numbers.emplace(bytes, numbers.size() + 1).first;
    return "#" + std::to_string(found->second);
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::string FileTimeText(const FILETIME& time) {
    return std::to_string((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                          time.dwLowDateTime);
}

// folder must end in a backslash, and relative must be empty or end in one, because names and the
// "*" are appended directly.
void WalkFolder(const std::string& folder, const std::string& relative,
                std::vector<std::string>& lines) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + relative + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = relative + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder's line carries no attributes or times, so a change to those alone does not
            // show up in a comparison.
            lines.push_back(path + "\\");
            WalkFolder(folder, path + "\\", lines);
            continue;
        }
        // Creation and last-write times too: a file put back is as it was only with its times.
        std::string line = path + " attributes " + std::to_string(found.dwFileAttributes) +
                           " created " + FileTimeText(found.ftCreationTime) + " written " +
                           FileTimeText(found.ftLastWriteTime);
        // Sharing reads, writes and deletes lets this open succeed beside handles that already
        // hold such access, if they share reading.
        HANDLE file = CreateFileA((folder + path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            line += " (cannot be read)";
        } else {
            std::string bytes(found.nFileSizeLow, '\0');
            DWORD read = 0;
            ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
            CloseHandle(file);
            bytes.resize(read);
            line += " size " + std::to_string(read) + " bytes " + ContentNumber(bytes);
        }
        lines.push_back(line);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Sorts the caller's vector in place.
std::string Join(std::vector<std::string>& lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

} // namespace

std::string RegistryImage() {
    std::vector<std::string> lines;
    WalkKey(HKEY_LOCAL_MACHINE, "HKLM", lines);
    WalkKey(HKEY_CURRENT_USER, "HKCU", lines);
    WalkKey(HKEY_USERS, "HKU", lines);
    return Join(lines);
}

std::string FolderImage(const std::string& folder) {
    std::vector<std::string> lines;
    std::string base = folder;
    if (!base.empty() && base.back() != '\\') {
        base += '\\';
    }
    WalkFolder(base, "", lines);
    return Join(lines);
}

// Multisets provide the sorted input that set_difference needs and keep repeated lines: a line
// present twice before and once after is listed once in gone. A changed value shows up in both
// lists, with its old line in gone and its new one in added.
ImageChange CompareImages(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> set;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            set.insert(line);
        }
        return set;
    };
    const std::multiset<std::string> a = lines(before);
    const std::multiset<std::string> b = lines(after);
    ImageChange change;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(change.gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(change.added));
    return change;
}

} // namespace testsupport
