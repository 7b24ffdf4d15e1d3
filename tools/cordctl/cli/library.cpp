// cordctl's handle on cordreg.dll.
#include "cli/cordctl.h"

#include <cstring>

namespace cordctl {

// Finds cordreg.dll in the folder of the running program and hands out its exports. Find loads the
// library on the first request through Load, which asks Path for the full name; later calls reuse
// both. The buffer path_ doubles as the cache flag, so a failure in Path empties it again and the
// next call starts over.
const char* Library::Path() {
    if (path_[0] != '\0') {
        return path_;
    }
    const DWORD n = GetModuleFileNameA(nullptr, path_, sizeof(path_));
    if (n == 0 || n >= sizeof(path_)) {
        path_[0] = '\0';
        Report("cannot tell the folder of cordctl.exe: %s", SystemText(GetLastError()).c_str());
        return nullptr;
    }
    char* slash = std::strrchr(path_, '\\');
    // Keeps the backslash in the folder part; without one the bare file name is left.
    const size_t folder = slash != nullptr ? static_cast<size_t>(slash - path_ + 1) : 0;
    // The sizeof counts the terminating null, so 12 characters are needed: with a 260-character
    // buffer a folder part of 248 still fits.
    if (folder + sizeof("cordreg.dll") > sizeof(path_)) {
        path_[0] = '\0';
        Report("the path of cordreg.dll beside cordctl.exe would be longer than %u characters",
               static_cast<unsigned>(sizeof(path_) - 1));
        return nullptr;
    }
    lstrcpynA(path_ + folder, "cordreg.dll", static_cast<int>(sizeof(path_) - folder));
    return path_;
}

FARPROC Library::Find(const char* name) {
    if (!module_ && !Load()) {
        return nullptr;
    }
    FARPROC proc = GetProcAddress(module_.Get(), name);
    if (proc == nullptr) {
        Report("%s has no export %s: it is not cordreg.dll of this release", path_, name);
    }
    return proc;
}

bool Library::Load() {
    if (Path() == nullptr) {
        return false;
    }
    module_.Reset(LoadLibraryA(path_));
    if (!module_) {
        Report("cannot load %s: %s", path_, SystemText(GetLastError(), "cordreg.dll").c_str());
        return false;
    }
    return true;
}

} // namespace cordctl
