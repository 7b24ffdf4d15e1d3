// Maps the predefined registry roots of this process onto a scratch key for one test.
#pragma once

#include <windows.h>
#include <string>

namespace testsupport {

// While it lives, HKLM, HKCU, HKU, HKCC and HKPD of this process are empty scratch keys below the
// real HKCU\Software\CordregTests, and HKCR is the scratch HKLM\SOFTWARE\Classes (as on a real
// machine). Everything is removed and the real roots restored when it is destroyed.
class RegistrySandbox {
public:
    RegistrySandbox();
    // Joins the sandbox at path (another process's path()): the same scratch keys, left in place
    // when this one is destroyed.
    explicit RegistrySandbox(const std::string& path);
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // The real-registry path of the scratch tree below HKCU, for diagnostics.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool owner_ = true;
};

// Registry helpers for arranging and checking test state (they work on whatever the predefined
// keys currently map to, so inside a sandbox they touch only the sandbox).
void SetString(HKEY root, const char* path, const char* name, const std::string& value);
// The same in UTF-16, for names and texts the ANSI code page of the run cannot hold.
void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value);
void SetDword(HKEY root, const char* path, const char* name, DWORD value);
void SetBinary(HKEY root, const char* path, const char* name, const void* data, DWORD size);
void CreateKey(HKEY root, const char* path);
bool KeyExists(HKEY root, const char* path);
bool ValueExists(HKEY root, const char* path, const char* name);
// Reads a value's raw bytes and type; false when it cannot be read.
bool ReadValue(HKEY root, const char* path, const char* name, std::string* data, DWORD* type);
std::string ReadString(HKEY root, const char* path, const char* name); // "" when missing
DWORD ReadDword(HKEY root, const char* path, const char* name, DWORD fallback = 0xDEADBEEF);
DWORD CountSubkeys(HKEY root, const char* path);
DWORD CountValues(HKEY root, const char* path);
void DeleteTree(HKEY root, const char* path);

} // namespace testsupport
