// Registry sandbox for tests, built on RegOverridePredefKey.
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "registry/predefined_roots.h"

namespace testsupport {
namespace {

// Gives a test a private registry by mapping the predefined roots onto a scratch key, and offers
// helpers to fill and inspect it. The constructor maps; the destructor unmaps and, for the sandbox
// that made the key, deletes it. The mapping covers the whole process, so the helpers take
// ordinary roots such as HKEY_LOCAL_MACHINE and reach the scratch tree only while a sandbox lives.
// Helpers that create keys or set values report trouble as test failures; readers return false, a
// fallback, an empty string or zero instead.
std::atomic<int> g_sandboxCount{0};

} // namespace

RegistrySandbox::RegistrySandbox() {
    char name[128];
    // Two sandboxes made by one process within the same tick still differ in the last number, such
    // as 0 and 1.
    std::snprintf(name, sizeof(name), "Software\\CordregTests\\%lu-%lu-%d", GetCurrentProcessId(),
                  GetTickCount(), g_sandboxCount++);
    path_ = name;
    const LONG r = cordreg::MapPredefinedRoots(HKEY_CURRENT_USER, path_.c_str());
    if (r != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot map the predefined roots onto " << path_ << ": " << r;
        // Going on would let the test write to the real registry, so the process ends here.
        std::abort();
    }
}

RegistrySandbox::RegistrySandbox(const std::string& path) : path_(path), owner_(false) {
    const LONG r = cordreg::MapPredefinedRoots(HKEY_CURRENT_USER, path_.c_str());
    if (r != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot join the sandbox " << path_ << ": " << r;
        std::abort();
    }
}

RegistrySandbox::~RegistrySandbox() {
    // Must come before the delete: path_ is relative to the real HKEY_CURRENT_USER, and while the
    // mapping stands that root leads into the scratch tree itself.
    cordreg::UnmapPredefinedRoots();
    if (!owner_) {
        return;
    }
    LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    if (r != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot remove sandbox " << path_ << ": " << r;
    }
}

namespace {

// Opens the key or creates it with any missing levels above it. The caller closes the handle and
// must expect null after a recorded failure.
HKEY CreateOrFail(HKEY root, const char* path) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(r, ERROR_SUCCESS) << "create " << path;
    return r == ERROR_SUCCESS ? key : nullptr;
}

void SetRaw(HKEY root, const char* path, const char* name, DWORD type, const void* data,
            DWORD size) {
    HKEY key = CreateOrFail(root, path);
    if (key == nullptr) {
        return;
    }
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS)
        << "set " << path << " " << (name ? name : "(default)");
    RegCloseKey(key);
}

} // namespace

void SetString(HKEY root, const char* path, const char* name, const std::string& value) {
    // The size counts the terminating zero, so "abc" is stored as 4 bytes.
    SetRaw(root, path, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void SetString(HKEY root, const std::wstring& path, const wchar_t* name,
               const std::wstring& value) {
    HKEY key = nullptr;
    const LONG r =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(r, ERROR_SUCCESS) << "create a key of a UTF-16 path";
    if (r != ERROR_SUCCESS) {
        return;
    }
    // The size is in bytes, not characters: "DE" takes (2 + 1) * 2 = 6.
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    SetRaw(root, path, name, REG_DWORD, &value, sizeof(value));
}

void SetBinary(HKEY root, const char* path, const char* name, const void* data, DWORD size) {
    SetRaw(root, path, name, REG_BINARY, data, size);
}

void CreateKey(HKEY root, const char* path) {
    HKEY key = CreateOrFail(root, path);
    if (key != nullptr) {
        RegCloseKey(key);
    }
}

bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Queries twice, first without a buffer to learn the size, then for the bytes. Both out parameters
// may be null, as ValueExists passes them. Strings keep the terminator they were stored with.
bool ReadValue(HKEY root, const char* path, const char* name, std::string* data, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD size = 0;
    DWORD valueType = 0;
    LONG r = RegQueryValueExA(key, name, nullptr, &valueType, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        r = RegQueryValueExA(key, name, nullptr, &valueType, reinterpret_cast<BYTE*>(bytes.data()),
                             &size);
        bytes.resize(size);
        if (data != nullptr) {
            *data = bytes;
        }
        if (type != nullptr) {
            *type = valueType;
        }
    }
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool ValueExists(HKEY root, const char* path, const char* name) {
    return ReadValue(root, path, name, nullptr, nullptr);
}

std::string ReadString(HKEY root, const char* path, const char* name) {
    std::string data;
    if (!ReadValue(root, path, name, &data, nullptr)) {
        return "";
    }
    // Strips every trailing zero, so "abc" stored with its terminator comes back as 3 characters.
    while (!data.empty() && data.back() == '\0') {
        data.pop_back();
    }
    return data;
}

DWORD ReadDword(HKEY root, const char* path, const char* name, DWORD fallback) {
    std::string data;
    // Only the size is checked, not the type: four bytes of REG_BINARY are accepted, while an
    // eight-byte REG_QWORD gives the fallback.
    if (!ReadValue(root, path, name, &data, nullptr) || data.size() != sizeof(DWORD)) {
        return fallback;
    }
    DWORD value;
    memcpy(&value, data.data(), sizeof(value));
    return value;
}

namespace {

struct KeyCounts {
    DWORD subkeys = 0;
    DWORD values = 0;
};

// How many subkeys and values root\path holds; none when it cannot be opened.
KeyCounts CountsOf(HKEY root, const char* path) {
    KeyCounts counts;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return counts;
    }
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &counts.subkeys, nullptr, nullptr,
                     &counts.values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return counts;
}

} // namespace

DWORD CountSubkeys(HKEY root, const char* path) {
    return CountsOf(root, path).subkeys;
}

DWORD CountValues(HKEY root, const char* path) {
    return CountsOf(root, path).values;
}

void DeleteTree(HKEY root, const char* path) {
    // The result is dropped, so deleting a key that isn't there doesn't fail the test.
    RegDeleteTreeA(root, path);
}

} // namespace testsupport
