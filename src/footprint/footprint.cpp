// The footprint table: per export, its run of the trees (trees.cpp).
#include "footprint/footprint.h"

#include <cstring>

namespace cordreg {
namespace footprint {
namespace {

// The runs of kTrees: first tree and count.
constexpr size_t kIExplorer = 0;
// Positions in kTrees, so inserting or moving a tree there means adjusting these numbers. Runs may
// overlap: this one covers trees 0 to 6, including both of the tray's.
constexpr size_t kIExplorerCount = 7;
constexpr size_t kTray = 5;
constexpr size_t kTrayCount = 2;
// Tree 6, the vendor's key, ends the two runs above and starts this one, so it is stored once.
constexpr size_t kBrowsers = 6;
constexpr size_t kBrowsersCount = 3;
constexpr size_t kCom = 9;
constexpr size_t kComCount = 2;

} // namespace

// The two exports of a pair share one run; only those that copy plug-in files set the last field.
const Export kExports[] = {
    {"MakeJava2IExplorerDefault", kTrees + kIExplorer, kIExplorerCount, Folders::kNone, false},
    {"UnmakeJava2IExplorerDefault", kTrees + kIExplorer, kIExplorerCount, Folders::kNone, false},
    {"MakeJava2Netscape6Default", kTrees + kBrowsers, kBrowsersCount, Folders::kNetscape6, true},
    {"UnmakeJava2Netscape6Default", kTrees + kBrowsers, kBrowsersCount, Folders::kNetscape6, false},
    {"MakeJava2GeckoDefault", kTrees + kBrowsers, kBrowsersCount, Folders::kGecko, true},
    {"UnmakeJava2GeckoDefault", kTrees + kBrowsers, kBrowsersCount, Folders::kGecko, false},
    {"ShowSysTray", kTrees + kTray, kTrayCount, Folders::kNone, false},
    {"DllRegisterServer", kTrees + kCom, kComCount, Folders::kNone, false},
    {"DllUnregisterServer", kTrees + kCom, kComCount, Folders::kNone, false},
};
const size_t kExportCount = sizeof(kExports) / sizeof(kExports[0]);

// The match is exact, including case. The result points into kExports, so the caller must not free
// it.
const Export* Find(const char* name) {
    for (const Export& entry : kExports) {
        if (std::strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace footprint
} // namespace cordreg
