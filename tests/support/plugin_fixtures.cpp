// Test arrangements for Netscape 6 and the Gecko browsers.
#include "support/plugin_fixtures.h"

#include "support/loaded_module.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testsupport {

// Builds the files, folders and registry values that plug-in tests start from, and lists what a
// folder holds. Where a folder is joined to a file name it must already end in a backslash.
// Runtime and PutOldRelease are put together from the small helpers, and PluginFilesIn filters
// what ListFiles returns. CurrentFolder and FileInUse hold a process or file state until they are
// destroyed.
void PutFixture(const std::string& folder, const char* variant, const std::string& name) {
    const std::string source = ProgramFolder() + "npdrel_" + variant + ".dll";
    // FALSE lets the copy replace a file of that name. A failed assertion returns from this helper
    // only, and its caller runs on.
    ASSERT_TRUE(CopyFileA(source.c_str(), (folder + name).c_str(), FALSE))
        << source << " to " << folder << name << ": " << GetLastError();
}

void PutPlainFile(const std::string& path, const std::string& contents) {
    WriteFile(path, contents);
}

void MakeFolder(const std::string& folder) {
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder << ": " << GetLastError();
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder that cannot be searched gives the same empty list as one without entries.
        return names;
    }
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
    // The order of FindNextFileA depends on the file system; sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> PluginFilesIn(const std::string& folder) {
    std::vector<std::string> plugin;
    for (const std::string& name : ListFiles(folder)) {
        for (const char* family : {"NPQuiv", "NPKVA", "NPDrel"}) {
            const std::string prefix = family;
            // At least one character must stand between the prefix and ".dll": NPKVA32.dll has 11
            // characters, more than 5 + 4, and passes, while NPKVA.dll has just 9 and does not.
            // The length test also keeps size() - 4 from wrapping. Case matters in both
            // comparisons.
            if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
                name.compare(name.size() - 4, 4, ".dll") == 0) {
                plugin.push_back(name);
                break;
            }
        }
    }
    return plugin;
}

// The two values form a chain: CurrentVersion names the subkey whose Main key holds the install
// directory, so both must use the same version text.
void SetNetscape6(const std::string& installDir, const std::string& version) {
    SetString(HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion", version);
    const std::string main = std::string(kNetscape6Key) + "\\" + version + "\\Main";
    SetString(HKEY_LOCAL_MACHINE, main.c_str(), "Install Directory", installDir);
}

void AddGeckoBrowser(const std::string& subkey, const std::string& plugins) {
    const std::string path = "SOFTWARE\\Mozilla\\" + subkey + "\\Extensions";
    SetString(HKEY_LOCAL_MACHINE, path.c_str(), "Plugins", plugins);
}

void SetJavaHome(const std::string& javaHome) {
    SetString(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", javaHome);
}

void SetRawText(HKEY root, const std::string& path, const char* name, const std::string& bytes,
                DWORD type) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // Only bytes.size() bytes are passed, so the "!" is not stored. It keeps a null from standing
    // right after the data, which the registry call may otherwise count as the terminator of an
    // unterminated string and store as well.
    const std::string guarded = bytes + "!";
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(guarded.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

Runtime::Runtime() {
    home_ = dir_.path().substr(0, dir_.path().size() - 1);
    // The folder has to exist before the files below can be created in it.
    MakeFolder(bin());
    PutPlainFile(bin() + "NPQuiv32.dll", "runtime quiv");
    PutPlainFile(bin() + "NPKVA32.dll", "runtime kva");
    PutFixture(bin(), kCurrentRelease);
    // PluginFilesIn must leave out this file for its prefix and the next one for its extension.
    PutPlainFile(bin() + "jvm.dll", "not a plug-in file");
    PutPlainFile(bin() + "NPQuiv32.txt", "not a plug-in file");
    SetJavaHome(home_);
}

std::vector<std::string> Runtime::PluginFiles() {
    // Listed in the sorted order that PluginFilesIn returns (D, K, Q), so the two can be compared
    // directly.
    return {"NPDrel610.dll", "NPKVA32.dll", "NPQuiv32.dll"};
}

void PutOldRelease(const std::string& folder) {
    PutPlainFile(folder + "NPQuiv13.dll", "old quiv");
    PutPlainFile(folder + "NPKVA13.dll", "old kva");
    PutFixture(folder, kOtherRelease);
    PutFixture(folder, kOtherRelease, "NPDrel13.dll");
    PutPlainFile(folder + kUnrelatedFile, "another browser plug-in");
}

namespace {

// prefix is the path of folder relative to the top of the tree. A subfolder is listed without a
// trailing backslash, then its contents below it: sub, sub\a.txt.
void CollectTree(const std::string& folder, const std::string& prefix,
                 std::vector<std::string>& entries) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        entries.push_back(prefix + name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CollectTree(folder + name + "\\", prefix + name + "\\", entries);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

} // namespace

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> entries;
    CollectTree(folder, "", entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The current directory belongs to the whole process, so nested objects must end in reverse order
// to get back to the first folder.
CurrentFolder::CurrentFolder(const std::string& folder) {
    char previous[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof(previous), previous);
    // Zero means failure, and a buffer that is too small yields the size required, so only lengths
    // between the two mean that previous was filled.
    EXPECT_TRUE(length > 0 && length < sizeof(previous));
    previous_ = previous;
    EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str())) << folder << ": " << GetLastError();
}

CurrentFolder::~CurrentFolder() {
    SetCurrentDirectoryA(previous_.c_str());
}

// The file must exist. FILE_SHARE_DELETE is left out, so others can open the file to read or write
// but cannot delete or rename it while this handle is open.
FileInUse::FileInUse(const std::string& path)
    : file_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(file_, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
}

FileInUse::~FileInUse() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
}

} // namespace testsupport
