// A temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // Creates a new folder below %TEMP%; the name may carry a suffix (a quote, blanks...).
    explicit TempDir(const std::string& suffix = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, with a trailing backslash.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void RemoveTree(const std::string& folder); // folder without trailing backslash is fine too
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

} // namespace testsupport
