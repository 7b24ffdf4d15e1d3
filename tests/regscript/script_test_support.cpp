// Registry trees in a compact notation, the audited script run, HKEY_DYN_DATA and read-only keys.
#include "script_test_support.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/handle_audit.h"

namespace regscripttest {
namespace {

// Two lowercase digits per byte in storage order: the bytes 0a ff give "0aff", which ParseHex
// turns back into the same bytes.
std::string Hex(const BYTE* data, DWORD size) {
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", data[i]);
        text += pair;
    }
    return text;
}

// Types other than the three with a letter, and a REG_DWORD that is not four bytes long, come out
// as T, the type number and raw hex: a two-byte REG_DWORD 01 00 gives "T4:0100". ArrangeLine has
// no branch for T, so such lines can be compared but not arranged.
std::string FormatValue(DWORD type, const std::vector<BYTE>& data) {
    switch (type) {
    case REG_SZ: {
        std::string text(data.begin(), data.end());
        // Strips every trailing zero, so text stored with or without its terminator reads the
        // same; zeros inside the text stay.
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return "S:" + text;
    }
    case REG_DWORD:
        if (data.size() == 4) {
            char text[16];
            DWORD value;
            memcpy(&value, data.data(), 4);
            std::snprintf(text, sizeof(text), "D:%08lx", static_cast<unsigned long>(value));
            return text;
        }
        break;
    case REG_BINARY:
        return "B:" + Hex(data.data(), static_cast<DWORD>(data.size()));
    default:
        break;
    }
    return "T" + std::to_string(type) + ":" + Hex(data.data(), static_cast<DWORD>(data.size()));
}

// Appends the lines of key's values, then for each subkey its path line followed by its own
// subtree. The prefix is the path from the snapshot's root, empty at the top, so values of the
// root itself start with the bar. A subkey that cannot be opened still leaves its path line.
void Collect(HKEY key, const std::string& prefix, std::vector<std::string>& lines) {
    std::vector<char> buffer(16384); // on the heap: trees may be hundreds of levels deep
    char* const name = buffer.data();
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(buffer.size());
        DWORD type = 0;
        DWORD dataSize = 0;
        // A null data pointer asks only for the type and the data size; the second call fetches
        // the bytes.
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        std::vector<BYTE> data(dataSize);
        // The first call overwrote nameSize with the name's length, which leaves no room for the
        // terminating zero, so the full capacity is set again.
        nameSize = static_cast<DWORD>(buffer.size());
        DWORD size = dataSize;
        RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
        data.resize(size);
        lines.push_back(prefix + "|" + (nameSize == 0 ? std::string("@") : std::string(name)) +
                        "=" + FormatValue(type, data));
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.push_back(name);
    }
    for (const std::string& subkey : subkeys) {
        const std::string path = prefix.empty() ? subkey : prefix + "\\" + subkey;
        lines.push_back(path);
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, subkey.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
            Collect(child, path, lines);
            RegCloseKey(child);
        }
    }
}

// Takes whole pairs only: "0aff" gives 0a ff, while "0af" gives just 0a. Empty text gives no
// bytes, which ArrangeLine stores as an empty REG_BINARY.
std::vector<BYTE> ParseHex(const std::string& text) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// RegCreateKeyExA makes missing parents and opens keys that exist, so "A\B|v=S:x" works alone and
// lines may come in any order. Without a bar, find returns npos and the whole line is the path.
void ArrangeLine(HKEY root, const std::string& line) {
    const size_t bar = line.find('|');
    const std::string path = line.substr(0, bar);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS)
        << line;
    if (bar != std::string::npos) {
        const std::string value = line.substr(bar + 1);
        // For "A\B|bin=B:0aff", value is "bin=B:0aff": equals is 3, the type letter sits at 4 and
        // the data starts at 6, past the colon. The first equals sign ends the name, so a name
        // cannot contain one.
        const size_t equals = value.find('=');
        const std::string name = value.substr(0, equals);
        const char type = value[equals + 1];
        const std::string data = value.substr(equals + 3);
        const char* valueName = name == "@" ? nullptr : name.c_str();
        // Stays in place when the type letter matches no branch, so an unknown type fails the test
        // instead of being skipped.
        LONG r = ERROR_INVALID_DATA;
        if (type == 'S') {
            r = RegSetValueExA(key, valueName, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>(data.size() + 1));
        } else if (type == 'D') {
            // The digits are hexadecimal, as FormatValue prints them: "00000010" stores 16.
            const DWORD number = std::strtoul(data.c_str(), nullptr, 16);
            r = RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof(number));
        } else if (type == 'B') {
            const std::vector<BYTE> bytes = ParseHex(data);
            r = RegSetValueExA(key, valueName, 0, REG_BINARY, bytes.data(),
                               static_cast<DWORD>(bytes.size()));
        }
        // Unlike the ASSERT above, a failure here does not return, so the key is still closed.
        EXPECT_EQ(r, ERROR_SUCCESS) << line;
    }
    RegCloseKey(key);
}

} // namespace

// A key that cannot be opened gives "(missing)", which differs from the empty text of a key that
// exists with nothing in it.
std::string Snapshot(HKEY root, const std::string& path) {
    std::vector<std::string> lines;
    HKEY key = root;
    if (!path.empty() && RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "(missing)";
    }
    Collect(key, "", lines);
    // With an empty path key is the caller's root, which is not ours to close.
    if (key != root) {
        RegCloseKey(key);
    }
    // Makes the text independent of enumeration order. Whole lines compare by byte, and a
    // backslash sorts before a bar, so "A\B" comes before "A|v".
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

void Arrange(HKEY root, std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        ArrangeLine(root, line);
    }
}

void Arrange(HKEY root, const std::string& lines) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            ArrangeLine(root, line);
        }
    }
}

HRESULT RunText(const char* text, bool registerMode) {
    cordreg::ReplacementMap map;
    EXPECT_EQ(map.Add(L"VERSION", L"1.4.1"), S_OK);
    EXPECT_EQ(map.Add(L"CLSID_VALUE", L"{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}"), S_OK);
    EXPECT_EQ(map.Add(L"EMPTY", L""), S_OK);
    testsupport::HandleAudit audit(GetModuleHandleA(nullptr));
    // Created after the audit, and still alive when the balance is checked: Run itself has to
    // close its keys, since the interpreter's destructor would come too late.
    cordreg::ScriptInterpreter interpreter(&map);
    const HRESULT result = interpreter.Run(text, registerMode ? TRUE : FALSE);
    EXPECT_TRUE(audit.Balanced()) << (registerMode ? "register" : "unregister") << " run of:\n"
                                  << text;
    return result;
}

std::string NestedScript(int depth) {
    std::string script = "HKCU {";
    for (int i = 0; i < depth; ++i) {
        script += " K {";
    }
    // One more closing brace than depth, for the root block: depth 2 gives "HKCU { K { K { } } }".
    for (int i = 0; i <= depth; ++i) {
        script += " }";
    }
    return script;
}

DynDataSandbox::DynDataSandbox() {
    HKEY scratch = nullptr;
    if (RegCreateKeyExA(HKEY_USERS, "CordregDynData", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch, nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot create the HKEY_DYN_DATA scratch key";
        // A constructor cannot report failure to the test, and going on would let scripts reach
        // the real HKEY_DYN_DATA, so the process ends.
        std::abort();
    }
    if (RegOverridePredefKey(HKEY_DYN_DATA, scratch) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot map HKEY_DYN_DATA";
        std::abort();
    }
    // The system keeps its own reference to the mapped key, so the mapping outlives this handle.
    RegCloseKey(scratch);
}

DynDataSandbox::~DynDataSandbox() {
    // A null key restores the default mapping. The scratch key is not deleted here; it stays in
    // whatever HKEY_USERS was mapped to at construction.
    RegOverridePredefKey(HKEY_DYN_DATA, nullptr);
}

} // namespace regscripttest
