// The exported Netscape 6 and Gecko operations: each answers exactly 1 or 0.
#include "common/result.h"
#include "gecko/gecko.h"

#include "settings/change.h"

#include "cordreg.h"

namespace cordreg {
namespace {

int IsNetscape6Default() {
    char folder[kFolderPathSize];
    if (FindNetscape6PluginFolder(folder) == 0) {
        return 0;
    }
    return IsCurrentPluginInFolder(folder);
}

int MakeNetscape6Default() {
    char folder[kFolderPathSize];
    char source[kFolderPathSize];
    // Nothing is deleted before it is known that the runtime has files to put in their place.
    if (FindNetscape6PluginFolder(folder) == 0 || FindPluginSourceFolder(source) == 0 ||
        HoldsPluginFiles(source) == 0) {
        return 0;
    }
    // Every file of the three families goes, whatever its release, before the runtime's files.
    if (DeletePluginFiles(folder) == 0) {
        return 0;
    }
    return CopyPluginFiles(source, folder);
}

int UnmakeNetscape6Default() {
    char folder[kFolderPathSize];
    if (FindNetscape6PluginFolder(folder) == 0 || IsCurrentPluginInFolder(folder) == 0) {
        return 0;
    }
    return DeletePluginFiles(folder);
}

// A folder that fails does not stop the others; the answer is 0 if any failed, or if the list
// is incomplete because a node could not be allocated. Without a runtime that has files to copy
// no folder is touched. A browser whose folder is the runtime's own "bin" folder has the current
// files already: deleting them there would leave nothing to copy.
int MakeGeckoDefault() {
    PluginFolderList folders;
    int result = BuildGeckoPluginFolderList(folders.HeadSlot());
    if (folders.Head() == nullptr) {
        return result;
    }
    char source[kFolderPathSize];
    if (FindPluginSourceFolder(source) == 0 || HoldsPluginFiles(source) == 0) {
        return 0;
    }
    for (const PluginFolderNode* node = folders.Head(); node != nullptr; node = node->next) {
        if (IsSameFolder(node->folder, source)) {
            continue;
        }
        if (DeletePluginFiles(node->folder) == 0) {
            result = 0;
            continue;
        }
        if (CopyPluginFiles(source, node->folder) == 0) {
            result = 0;
        }
    }
    return result;
}

// Folders without this release's plug-in are left alone and do not count; so is the runtime's
// own "bin" folder, whose files are the runtime's and not a browser's copy.
int UnmakeGeckoDefault() {
    PluginFolderList folders;
    int result = BuildGeckoPluginFolderList(folders.HeadSlot());
    if (folders.Head() == nullptr) {
        return result;
    }
    char source[kFolderPathSize];
    const bool hasSource = FindPluginSourceFolder(source) == 1;
    for (const PluginFolderNode* node = folders.Head(); node != nullptr; node = node->next) {
        if (hasSource && IsSameFolder(node->folder, source)) {
            continue;
        }
        if (IsCurrentPluginInFolder(node->folder) == 1 && DeletePluginFiles(node->folder) == 0) {
            result = 0;
        }
    }
    return result;
}

} // namespace
} // namespace cordreg

extern "C" int __cdecl IsJava2Netscape6Default(void) {
    return cordreg::GuardBoundary(0, [] { return cordreg::IsNetscape6Default() == 1 ? 1 : 0; });
}

extern "C" int __cdecl MakeJava2Netscape6Default(void) {
    return cordreg::change::RunChange(cordreg::MakeNetscape6Default);
}

extern "C" int __cdecl UnmakeJava2Netscape6Default(void) {
    return cordreg::change::RunChange(cordreg::UnmakeNetscape6Default);
}

extern "C" int __cdecl MakeJava2GeckoDefault(void) {
    return cordreg::change::RunChange(cordreg::MakeGeckoDefault);
}

extern "C" int __cdecl UnmakeJava2GeckoDefault(void) {
    return cordreg::change::RunChange(cordreg::UnmakeGeckoDefault);
}
