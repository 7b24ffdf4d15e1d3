// The plug-in's browser files in a plug-in folder: which release is there, deleting, copying.
#include "gecko/gecko.h"

#include "common/owner.h"
#include "gecko/text.h"
#include "change/change.h"
#include "settings/settings.h"

#include <cstring>
#include <memory>
#include <new>

namespace cordreg {

namespace {

constexpr char kRuntimeBinSuffix[] = "\\bin\\";

// True when text is terminated before the end of the version buffer: VerQueryValueA points into
// the buffer, and a damaged resource must not make the comparison read beyond it.
bool IsTextInBuffer(const void* text, const BYTE* buffer, DWORD size) {
    const BYTE* start = static_cast<const BYTE*>(text);
    if (start < buffer || start >= buffer + size) {
        return false;
    }
    return std::memchr(start, '\0', static_cast<size_t>(buffer + size - start)) != nullptr;
}

bool IsNothingFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_NO_MORE_FILES;
}

} // namespace

bool IsCurrentPluginInFolder(const char* folder) noexcept {
    char path[kFolderPathSize];
    if (!JoinText(path, folder, kVersionCheckedFile)) {
        return false;
    }
    {
        // The search only tells that the file exists.
        WIN32_FIND_DATAA found;
        const UniqueFind search(FindFirstFileA(path, &found));
        if (!search) {
            return false;
        }
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) {
        return false;
    }
    std::unique_ptr<BYTE[]> versionInfo(new (std::nothrow) BYTE[size]);
    if (!versionInfo) {
        // Not known is no answer: a change that goes by it fails (and is undone) rather than
        // leave this release's files where it should have removed them.
        change::Applied(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!GetFileVersionInfoA(path, 0, size, versionInfo.get())) {
        return false;
    }
    void* productVersion = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(versionInfo.get(), kProductVersionEntry, &productVersion, &length) ||
        productVersion == nullptr || !IsTextInBuffer(productVersion, versionInfo.get(), size)) {
        return false;
    }
    return lstrcmpA(static_cast<const char*>(productVersion), kCurrentProductVersion) == 0;
}

namespace {

// Runs action(file name) for every file of the three families in folder, row by row and in the
// order each search delivers them. False at once when an action fails or a search pattern does not
// fit its buffer; what was done before stays done.
template <typename Action> bool ForEachPluginFile(const char* folder, Action action) noexcept {
    for (const char* pattern : PluginFilePatterns) {
        char search[kFolderPathSize];
        if (!JoinText(search, folder, pattern)) {
            return false;
        }
        WIN32_FIND_DATAA found;
        const UniqueFind matches(FindFirstFileA(search, &found));
        if (!matches) {
            // Only "nothing matches" means no such file; a search the system cannot make (a
            // path beyond MAX_PATH gives ERROR_FILENAME_EXCED_RANGE, a denied folder
            // ERROR_ACCESS_DENIED) must not pass for a folder without the plug-in's files.
            if (!IsNothingFound(GetLastError())) {
                return false;
            }
            continue;
        }
        do {
            if (!action(found.cFileName)) {
                return false;
            }
        } while (FindNextFileA(matches.Get(), &found));
    }
    return true;
}

} // namespace

bool DeletePluginFiles(const char* folder) noexcept {
    return ForEachPluginFile(folder, [folder](const char* name) {
        char path[kFolderPathSize];
        return JoinText(path, folder, name) && change::RemoveFile(path);
    });
}

bool FindPluginSourceFolder(char (&source)[kFolderPathSize]) noexcept {
    source[0] = '\0';
    // A runtime folder longer than the limit makes every copy step fail.
    if (!ReadPluginText(kJavaHomeValue, source, kJavaHomeReadLimit) ||
        !IsAbsoluteFolderText(source) || !AppendText(source, kRuntimeBinSuffix)) {
        source[0] = '\0';
        return false;
    }
    return true;
}

bool HoldsPluginFiles(const char* folder) noexcept {
    bool found = false;
    // The walk stops at the first file found.
    ForEachPluginFile(folder, [&found](const char*) {
        found = true;
        return false;
    });
    return found;
}

bool CopyPluginFiles(const char* source, const char* folder) noexcept {
    // An existing file is overwritten.
    return ForEachPluginFile(source, [source, folder](const char* name) {
        char from[kFolderPathSize];
        char to[kFolderPathSize];
        return JoinText(from, source, name) && JoinText(to, folder, name) &&
               change::CopyOver(from, to);
    });
}

} // namespace cordreg
