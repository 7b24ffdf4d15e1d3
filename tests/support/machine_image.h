// The registry and folders as text, to compare a machine before and after a call byte for byte.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Every key and value below HKLM (which holds HKCR), HKCU and HKU as this process maps them, one
// sorted line each: "root\key path" and "root\key path|value name|type|hex bytes".
std::string RegistryImage();

// Every file and folder below folder, one sorted line each: the path relative to it, and for a
// file its attributes, creation and last-write times, size and its bytes as a number ("#3") that
// stands for exactly those bytes in this process: images from one process compare byte for byte.
std::string FolderImage(const std::string& folder);

// The lines in which two images differ: those only before and those only after, each sorted.
struct ImageChange {
    std::vector<std::string> gone;
    std::vector<std::string> added;
};
ImageChange CompareImages(const std::string& before, const std::string& after);

} // namespace testsupport
