// cordctl --version: the version resources of cordctl.exe and of the cordreg.dll beside it.
#include "cli/version.h"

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

int PrintVersion(Library& library) {
    // cordctl's own version resource, which the build stamps from cordreg.h's numbers.
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
    const std::string own = n != 0 && n < sizeof(self) ? FileVersion(self) : "";
    if (own.empty()) {
        std::printf("cordctl %d.%d.%d (no version resource)\n", CORDREG_VERSION_MAJOR,
                    CORDREG_VERSION_MINOR, CORDREG_VERSION_PATCH);
    } else {
        std::printf("cordctl %s\n", own.c_str());
    }
    const char* path = library.Path();
    if (path == nullptr) {
        return kExitNoLibrary;
    }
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
