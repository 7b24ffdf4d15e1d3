// The Netscape 6 and Gecko operations behind the exports.
#include "gecko/gecko.h"

namespace cordreg {

bool IsNetscape6Default() {
    char folder[kFolderPathSize];
    if (!FindNetscape6PluginFolder(folder)) {
        return false;
    }
    return IsCurrentPluginInFolder(folder);
}

bool MakeNetscape6Default() {
    char folder[kFolderPathSize];
    char source[kFolderPathSize];
    // Nothing is deleted before it is known that the runtime has files to put in their place.
    if (!FindNetscape6PluginFolder(folder) || !FindPluginSourceFolder(source) ||
        !HoldsPluginFiles(source)) {
        return false;
    }
    // Every file of the three families goes, whatever its release, before the runtime's files.
    if (!DeletePluginFiles(folder)) {
        return false;
    }
    return CopyPluginFiles(source, folder);
}

bool UnmakeNetscape6Default() {
    char folder[kFolderPathSize];
    if (!FindNetscape6PluginFolder(folder) || !IsCurrentPluginInFolder(folder)) {
        return false;
    }
    return DeletePluginFiles(folder);
}

// A folder that fails does not stop the others; the answer is false if any failed, or if the list
// is incomplete because a node could not be allocated. Without a runtime that has files to copy
// no folder is touched. A browser whose folder is the runtime's own "bin" folder has the current
// files already: deleting them there would leave nothing to copy.
bool MakeGeckoDefault() {
    UniquePluginFolderList folders;
    bool result = BuildGeckoPluginFolderList(folders.Address());
    if (folders.Get() == nullptr) {
        return result;
    }
    char source[kFolderPathSize];
    if (!FindPluginSourceFolder(source) || !HoldsPluginFiles(source)) {
        return false;
    }
    for (const PluginFolderNode* node = folders.Get(); node != nullptr; node = node->next) {
        if (IsSameFolder(node->folder, source)) {
            continue;
        }
        if (!DeletePluginFiles(node->folder)) {
            result = false;
            continue;
        }
        if (!CopyPluginFiles(source, node->folder)) {
            result = false;
        }
    }
    return result;
}

// Folders without this release's plug-in are left alone and do not count; so is the runtime's
// own "bin" folder, whose files are the runtime's and not a browser's copy.
bool UnmakeGeckoDefault() {
    UniquePluginFolderList folders;
    bool result = BuildGeckoPluginFolderList(folders.Address());
    if (folders.Get() == nullptr) {
        return result;
    }
    char source[kFolderPathSize];
    const bool hasSource = FindPluginSourceFolder(source);
    for (const PluginFolderNode* node = folders.Get(); node != nullptr; node = node->next) {
        if (hasSource && IsSameFolder(node->folder, source)) {
            continue;
        }
        if (IsCurrentPluginInFolder(node->folder) && !DeletePluginFiles(node->folder)) {
            result = false;
        }
    }
    return result;
}

} // namespace cordreg
