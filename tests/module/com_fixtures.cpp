// Shared pieces of the COM tests.
#include "module/com_fixtures.h"

#include "support/loaded_module.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace comtest {

const TestTypeLibrary kComTest = {
    {0x3670413C, 0xD0F8, 0x47E5, {0xA9, 0xD3, 0x1B, 0x28, 0xA2, 0xA1, 0xC4, 0x8A}},
    "comtest.tlb",
    "2.5",
    "409"};
const TestTypeLibrary kEmbedded = {
    {0xA1612714, 0x3A17, 0x4C86, {0xBB, 0xDE, 0x1A, 0x3D, 0x76, 0x3C, 0x98, 0xA7}},
    "embedded.tlb",
    "1.0",
    "0"};

std::string TypeLibKey(const TestTypeLibrary& library) {
    const GUID& g = library.guid;
    char text[64];
    // For kComTest this gives TypeLib\{3670413C-D0F8-47E5-A9D3-1B28A2A1C48A}, 46 characters, which
    // fits the buffer with its zero.
    std::snprintf(text, sizeof(text),
                  "TypeLib\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return text;
}

std::string Win32PathKey(const TestTypeLibrary& library) {
    return TypeLibKey(library) + "\\" + library.versionKey + "\\" + library.localeKey + "\\win32";
}

std::string HelpDirKey(const TestTypeLibrary& library) {
    // HELPDIR sits directly under the version, beside the locale keys: 2.5\HELPDIR, but
    // 2.5\409\win32.
    return TypeLibKey(library) + "\\" + library.versionKey + "\\HELPDIR";
}

std::string BinFile(const char* name) {
    return testsupport::ProgramFolder() + name;
}

bool CopyBinFile(const char* name, const std::string& to) {
    // FALSE lets the copy replace a file that is already there.
    if (!CopyFileW(testsupport::LongForm(BinFile(name)).c_str(), testsupport::LongForm(to).c_str(),
                   FALSE)) {
        ADD_FAILURE() << "cannot copy " << name << " to " << to << ": " << GetLastError();
        return false;
    }
    return true;
}

std::string WithoutSlash(const std::string& folder) {
    // The empty test must come first, as back() on an empty string is undefined. Only one trailing
    // slash is dropped.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        return folder.substr(0, folder.size() - 1);
    }
    return folder;
}

bool CreateFolderLong(const std::string& path) {
    // Creates the last level only: a missing parent fails, and so does a folder that already
    // exists.
    if (!CreateDirectoryW(testsupport::LongForm(WithoutSlash(path)).c_str(), nullptr)) {
        ADD_FAILURE() << "cannot create " << path << ": " << GetLastError();
        return false;
    }
    return true;
}

// Works depth first, because RemoveDirectoryW removes only empty folders. A path that does not
// exist is passed over without a test failure.
void RemoveTreeLong(const std::string& path) {
    const std::string base = WithoutSlash(path);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((testsupport::LongForm(base) + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            char narrow[MAX_PATH];
            WideCharToMultiByte(CP_ACP, 0, data.cFileName, -1, narrow, MAX_PATH, nullptr, nullptr);
            const std::string child = base + "\\" + narrow;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTreeLong(child);
            } else {
                DeleteFileW(testsupport::LongForm(child).c_str());
            }
        } while (FindNextFileW(find, &data));
        // The search is closed before the folder is removed, since an open search handle can keep
        // the folder in place.
        FindClose(find);
    }
    RemoveDirectoryW(testsupport::LongForm(base).c_str());
}

} // namespace comtest
