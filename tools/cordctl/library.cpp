// cordctl's handle on cordreg.dll and the answers of its exports.
#include "cordctl.h"

#include <cstdio>
#include <cstring>

namespace cordctl {

// Keeps one handle on cordreg.dll: the first Find runs Load, which swaps the file name in the
// running executable's own path, and later calls reuse the module until the destructor frees it. A
// pointer from Find is therefore good only while its Library lives. A failed Load leaves the
// handle null, so the next Find tries again.
Library::~Library() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

FARPROC Library::Find(const char* name) {
    if (module_ == nullptr && !Load()) {
        return nullptr;
    }
    FARPROC proc = GetProcAddress(module_, name);
    if (proc == nullptr) {
        std::fprintf(stderr, "cordctl: %s has no export %s\n", path_, name);
    }
    return proc;
}

bool Library::Load() {
    const DWORD n = GetModuleFileNameA(nullptr, path_, sizeof(path_));
    if (n == 0 || n >= sizeof(path_)) {
        std::fprintf(stderr, "cordctl: cannot tell the folder of cordctl.exe\n");
        return false;
    }
    char* slash = std::strrchr(path_, '\\');
    const size_t folder = slash != nullptr ? static_cast<size_t>(slash - path_ + 1) : 0;
    // sizeof counts the terminating zero, so the name takes 12 bytes and the folder part may be at
    // most 248 of the 260.
    if (folder + sizeof("cordreg.dll") > sizeof(path_)) {
        std::fprintf(stderr, "cordctl: the path of cordreg.dll is too long\n");
        return false;
    }
    lstrcpynA(path_ + folder, "cordreg.dll", static_cast<int>(sizeof(path_) - folder));
    module_ = LoadLibraryA(path_);
    if (module_ == nullptr) {
        std::fprintf(stderr, "cordctl: cannot load %s (error %lu)\n", path_, GetLastError());
        return false;
    }
    return true;
}

int FromAnswer(const char* exportName, int answer) {
    if (answer == 1) {
        return kExitSuccess;
    }
    std::fprintf(stderr, "cordctl: %s answered failure (%d)\n", exportName, answer);
    return kExitRefused;
}

} // namespace cordctl
