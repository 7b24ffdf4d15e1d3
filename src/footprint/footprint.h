// What each export that changes the machine reads and writes: registry trees below their roots
// and kinds of plug-in folder. The library makes its changes without this table, and undoes a
// change journal's records only inside the trees it writes (kTrees); whatever looks at a change
// from outside (cordctl's plan, --verbose and the reasons behind a failure, the tests) takes the
// trees and folders from here, so a key the library starts to read or write is added once.
#pragma once

#include <windows.h>

#include <cstddef>

namespace cordreg {
namespace footprint {

enum class Access {
    kRead,  // read only
    kWrite, // written, and read
};

// A key with everything below it. A tree may lie below another tree of the same export: the
// written settings key below the vendor's key that is read.
struct Tree {
    HKEY root;
    const char* path;
    Access access;
};

// The plug-in folders an export empties and fills: none, Netscape 6's, or every Gecko browser's.
enum class Folders { kNone, kNetscape6, kGecko };

struct Export {
    const char* name;
    const Tree* trees;
    size_t treeCount;
    Folders folders;
    // It reads the plug-in files of the runtime's "bin" folder (to copy them).
    bool readsRuntimeFolder;

    const Tree* begin() const { return trees; }
    const Tree* end() const { return trees + treeCount; }
};

// Every tree of the table, each once; each export's trees are one run of them. In a file of its
// own: cordreg.dll reads these alone, without the exports' names.
extern const Tree kTrees[];
extern const size_t kTreeCount;

// Every state-changing export but RecoverUnfinishedChange, which undoes what a journal holds:
// records that the others made, inside their trees and folders.
extern const Export kExports[];
extern const size_t kExportCount;

// The export of that name, or null.
const Export* Find(const char* name);

} // namespace footprint
} // namespace cordreg
