// Prints the footprint table as JSON, for the tests written in Python: {"schemaVersion": 1,
// "exports": [{"name", "trees": [{"root", "path", "access"}], "folders", "readsRuntimeFolder"}]}.
#include "footprint/footprint.h"
#include "registry/predefined_roots.h"

#include <cstdio>

namespace {

// Walks the footprint table and writes it to standard output as JSON, one export a line with its
// trees nested inside. main writes the punctuation itself and puts the comma before each item but
// the first, so none trails. Names and paths go through PrintText, which escapes only quotes and
// backslashes, so they must hold no control characters.
void PrintText(const char* text) {
    std::putchar('"');
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            std::putchar('\\');
        }
        std::putchar(*c);
    }
    std::putchar('"');
}

const char* FolderName(cordreg::footprint::Folders folders) {
    switch (folders) {
    case cordreg::footprint::Folders::kNetscape6:
        return "netscape6";
    case cordreg::footprint::Folders::kGecko:
        return "gecko";
    case cordreg::footprint::Folders::kNone:
        // Leaves the switch for the return below, which also serves a value outside the
        // enumeration.
        break;
    }
    return "none";
}

} // namespace

int main() {
    using namespace cordreg::footprint;
    std::printf("{\"schemaVersion\": 1, \"exports\": [");
    for (size_t i = 0; i < kExportCount; ++i) {
        const Export& entry = kExports[i];
        std::printf("%s\n  {\"name\": ", i == 0 ? "" : ",");
        PrintText(entry.name);
        std::printf(", \"trees\": [");
        for (const Tree* tree = entry.begin(); tree != entry.end(); ++tree) {
            std::printf("%s{\"root\": ", tree == entry.begin() ? "" : ", ");
            // Relies on each root in the table being a predefined one, which the footprint test
            // checks.
            PrintText(cordreg::FindPredefinedRoot(tree->root)->shortName);
            std::printf(", \"path\": ");
            PrintText(tree->path);
            std::printf(", \"access\": \"%s\"}", tree->access == Access::kWrite ? "write" : "read");
        }
        std::printf("], \"folders\": \"%s\", \"readsRuntimeFolder\": %s}",
                    FolderName(entry.folders), entry.readsRuntimeFolder ? "true" : "false");
    }
    std::printf("\n]}\n");
    // Output is buffered, so a failed write may show only here.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
