// cordctl --version: the tool's version and the version resource of the cordreg.dll it uses.
#include "version.h"

#include <vector>

#include "cordreg.h"

namespace cordctl {
namespace {

// "1.4.1.0" from the file's fixed version information, or empty when it has none.
std::string FileVersion(const char* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) {
        return "";
    }
    std::vector<char> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The fixed part is not a copy: it points into block, which must therefore live until the four
    // numbers have been read.
    if (!GetFileVersionInfoA(path, 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
        return "";
    }
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS));
}

} // namespace

// The tool's own version is printed before the library is looked at, so it appears even when the
// result is kExitNoLibrary.
int PrintVersion(Library& library) {
    std::printf("cordctl %d.%d.%d\n", CORDREG_VERSION_MAJOR, CORDREG_VERSION_MINOR,
                CORDREG_VERSION_PATCH);
    const char* path = library.Path();
    if (path == nullptr) {
        return kExitNoLibrary;
    }
    // Checked separately because FileVersion returns an empty string for an unreadable file as
    // well, which would then be reported as having no version resource.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        Report("cannot read %s: %s", path, SystemText(GetLastError()).c_str());
        return kExitNoLibrary;
    }
    const std::string version = FileVersion(path);
    if (version.empty()) {
        Report("%s has no version resource", path);
        return kExitNoLibrary;
    }
    std::printf("cordreg.dll %s (%s)\n", version.c_str(), path);
    return kExitSuccess;
}

} // namespace cordctl
