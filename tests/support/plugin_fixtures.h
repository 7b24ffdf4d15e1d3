// Arranging Netscape 6, Gecko browsers, the runtime and plug-in folders for the tests.
#pragma once

#include "support/registry_paths.h"
#include "support/temp_dir.h"

#include <windows.h>
#include <string>
#include <vector>

namespace testsupport {

// The fixture DLLs built beside the tests; each has a version block, only the first holds
// "1, 4, 1, 0" under 040904e4.
inline constexpr char kCurrentRelease[] = "current";
inline constexpr char kOtherRelease[] = "other";
inline constexpr char kNoBlanks[] = "noblanks";
inline constexpr char kGermanOnly[] = "german";

inline constexpr char kVersionChecked[] = "NPDrel610.dll";
inline constexpr char kNetscape6Key[] = "SOFTWARE\\Netscape\\Netscape 6";

// Copies a fixture DLL to folder + name (by default the version-checked file).
void PutFixture(const std::string& folder, const char* variant,
                const std::string& name = kVersionChecked);
// A plain file standing for any other plug-in file.
void PutPlainFile(const std::string& path, const std::string& contents = "plug-in file");
void MakeFolder(const std::string& folder);

// The file names in folder, sorted, without "." and "..".
std::vector<std::string> ListFiles(const std::string& folder);
// The file names that match one of the plug-in's three families.
std::vector<std::string> PluginFilesIn(const std::string& folder);

// Netscape 6's key: CurrentVersion names subkey version, whose Main holds the install directory.
void SetNetscape6(const std::string& installDir, const std::string& version = "6.2");
// A Mozilla subkey whose Extensions key holds "Plugins".
void AddGeckoBrowser(const std::string& subkey, const std::string& plugins);
void SetJavaHome(const std::string& javaHome);
// A value of type REG_SZ (or the type given) holding exactly the bytes given, without terminator.
// (RegSetValueExA adds the zero a REG_SZ caller left out when the byte after the data is zero,
// so the data is passed with another byte after it.)
void SetRawText(HKEY root, const std::string& path, const char* name, const std::string& bytes,
                DWORD type = REG_SZ);

// A runtime whose "bin" folder holds one file of each family (the version-checked file is this
// release's) and files of no family; "JavaHome" names it.
class Runtime {
public:
    Runtime();
    const std::string& home() const { return home_; }
    std::string bin() const { return home_ + "\\bin\\"; }
    // The plug-in files of bin, which a copy step puts into a folder.
    static std::vector<std::string> PluginFiles();

private:
    testsupport::TempDir dir_{" jre"};
    std::string home_;
};

// A plug-in folder holding an older release's files of all three families, and one other file.
void PutOldRelease(const std::string& folder);
inline constexpr char kUnrelatedFile[] = "npnul32.dll";

// Every file and folder below folder, as paths relative to it, sorted.
std::vector<std::string> ListTree(const std::string& folder);

// Makes folder the process's current folder while it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string previous_;
};

// Holds a file open for reading and writing but without FILE_SHARE_DELETE, so that deleting it
// fails with a sharing violation.
class FileInUse {
public:
    explicit FileInUse(const std::string& path);
    ~FileInUse();
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;

private:
    HANDLE file_;
};

} // namespace testsupport
