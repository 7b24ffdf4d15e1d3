// Shared pieces of the COM tests: the test type libraries and modules loaded from test folders.
#pragma once

#include <windows.h>

#include "support/loaded_module.h"

#include <string>
#include <utility>

namespace comtest {

// A type library built by the test build into build/bin, and where registration puts it.
struct TestTypeLibrary {
    GUID guid;
    const char* file;       // in build/bin
    const char* versionKey; // "<major>.<minor>", as RegisterTypeLib names it
    const char* localeKey;  // the locale id in hex
};
extern const TestTypeLibrary kComTest;  // comtest.tlb: 2.5, locale 0x409
extern const TestTypeLibrary kEmbedded; // embedded.tlb, also the resource of comtest_embedded.dll

std::string TypeLibKey(const TestTypeLibrary& library);   // TypeLib\{guid}
std::string Win32PathKey(const TestTypeLibrary& library); // ...\<version>\<locale>\win32
std::string HelpDirKey(const TestTypeLibrary& library);   // ...\<version>\HELPDIR

// A file of build/bin, copied to a path (which may exceed MAX_PATH).
std::string BinFile(const char* name);
bool CopyBinFile(const char* name, const std::string& to);

// The path without a trailing backslash.
std::string WithoutSlash(const std::string& folder);

// Folders and files whose paths may exceed MAX_PATH, through \\?\ paths.
bool CreateFolderLong(const std::string& path);
void RemoveTreeLong(const std::string& path);

using testsupport::LoadedModule;

// Removes a folder tree whose paths may exceed MAX_PATH when the test ends (TempDir cannot).
class LongTreeGuard {
public:
    explicit LongTreeGuard(std::string path) : path_(std::move(path)) {}
    ~LongTreeGuard() { RemoveTreeLong(path_); }
    LongTreeGuard(const LongTreeGuard&) = delete;
    LongTreeGuard& operator=(const LongTreeGuard&) = delete;

private:
    std::string path_;
};

// Removes a file when the test ends (for files put outside a TempDir).
class FileGuard {
public:
    explicit FileGuard(std::string path) : path_(std::move(path)) {}
    ~FileGuard() { DeleteFileA(path_.c_str()); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    std::string path_;
};

// The entry points' shapes.
using HresultOfVoid = HRESULT(WINAPI*)();
using GetClassObjectFunction = HRESULT(WINAPI*)(const CLSID*, const IID*, void**);

} // namespace comtest
