// Temporary folders and small file helpers for tests.
#include "support/temp_dir.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {
// Makes uniquely named folders that are deleted with their contents on destruction, and wraps the
// simple file calls tests need. The counter keeps names apart when one process makes several
// folders within a tick.
std::atomic<int> g_count{0};
}

TempDir::TempDir(const std::string& suffix) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    std::snprintf(name, sizeof(name), "cordreg-%lu-%lu-%d", GetCurrentProcessId(), GetTickCount(),
                  g_count++);
    path_ = std::string(temp) + name + suffix;
    if (!CreateDirectoryA(path_.c_str(), nullptr)) {
        ADD_FAILURE() << "cannot create " << path_ << ": " << GetLastError();
    }
    // Added after the folder is made, so that callers can append a file name directly; RemoveTree
    // takes it off again.
    path_ += "\\";
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

void RemoveTree(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((base + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            // Following ".." would climb out of the folder and delete its parent's contents.
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = base + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileA refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &data));
        // An open search handle can keep the folder itself from being removed.
        FindClose(find);
    }
    RemoveDirectoryA(base.c_str());
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

bool FileExists(const std::string& path) {
    // True for folders as well as files.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testsupport
