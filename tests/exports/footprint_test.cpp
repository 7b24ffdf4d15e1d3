// The footprint table against the library: it names every export that changes the machine, and
// each start state of the change tests sees its export change keys only inside the trees the
// table says it writes.
#include "change/change_cases.h"
#include "footprint/footprint.h"
#include "registry/predefined_roots.h"
#include "support/machine_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace changetest;
namespace footprint = cordreg::footprint;

namespace {

// The names of a loaded module's export directory.
std::vector<std::string> ExportNames(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        result.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    }
    return result;
}

bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

TEST(Footprint, NamesEveryExportThatChangesTheMachine) {
    const HMODULE library = LoadLibraryA("cordreg.dll");
    ASSERT_NE(library, nullptr);
    std::set<std::string> named;
    for (size_t i = 0; i < footprint::kExportCount; ++i) {
        const footprint::Export& entry = footprint::kExports[i];
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(named.insert(entry.name).second) << "named twice";
        EXPECT_NE(GetProcAddress(library, entry.name), nullptr);
        EXPECT_EQ(footprint::Find(entry.name), &entry);
        for (const footprint::Tree& tree : entry) {
            EXPECT_NE(cordreg::FindPredefinedRoot(tree.root), nullptr) << tree.path;
            const size_t length = std::strlen(tree.path);
            EXPECT_TRUE(length > 0 && tree.path[0] != '\\' && tree.path[length - 1] != '\\')
                << tree.path;
        }
    }
    EXPECT_EQ(footprint::Find("IsJava2Netscape6Default"), nullptr);
    // Queries, the COM object queries, the natives and the recovery, which undoes what a journal
    // of the others holds, touch nothing of their own; every other export must be in the table.
    for (const std::string& name : ExportNames(library)) {
        const bool touchesNothingOfItsOwn =
            StartsWith(name, "Is") || StartsWith(name, "_Java_") || StartsWith(name, "Java_") ||
            name == "DllCanUnloadNow" || name == "DllGetClassObject" ||
            name == "RecoverUnfinishedChange";
        EXPECT_TRUE(touchesNothingOfItsOwn || named.count(name) == 1) << name;
    }
    FreeLibrary(library);
}

// The image lines found in one image and not the other.
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
    testsupport::ImageChange change = testsupport::CompareImages(before, after);
    change.gone.insert(change.gone.end(), change.added.begin(), change.added.end());
    return change.gone;
}

// Whether below lies at or below above, both registry paths.
bool IsAtOrBelow(const std::string& below, const std::string& above) {
    return below.size() >= above.size() &&
           lstrcmpiA(below.substr(0, above.size()).c_str(), above.c_str()) == 0 &&
           (below.size() == above.size() || below[above.size()] == '\\');
}

// Whether an image line (a key, or a key's value after a '|'; HKCR's keys below
// "HKLM\SOFTWARE\Classes") lies inside a tree the export writes. A key above such a tree may
// come or go with it: a change creates the levels that are missing.
bool IsWritten(const footprint::Export& entry, const std::string& line) {
    const size_t bar = line.find('|');
    const std::string key = line.substr(0, bar);
    for (const footprint::Tree& tree : entry) {
        const std::string top =
            std::string(cordreg::FindPredefinedRoot(tree.root)->scratch) + "\\" + tree.path;
        if (tree.access == footprint::Access::kWrite &&
            (IsAtOrBelow(key, top) || (bar == std::string::npos && IsAtOrBelow(top, key)))) {
            return true;
        }
    }
    return false;
}

TEST(Footprint, EveryStartStateChangesOnlyTheTreesItsExportWrites) {
    for (const ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(std::string(c.exportName) + " from " + c.state);
        // "ShowSysTray(1)": the export's name without its argument.
        const std::string name = c.exportName;
        const footprint::Export* entry = footprint::Find(name.substr(0, name.find('(')).c_str());
        ASSERT_NE(entry, nullptr);
        Machine machine;
        c.arrange(machine);
        CaseLibrary library(c, machine);
        ASSERT_NE(library.module(), nullptr);
        const std::string before = testsupport::RegistryImage();
        library.Call();
        for (const std::string& line : ChangedLines(before, testsupport::RegistryImage())) {
            EXPECT_TRUE(IsWritten(*entry, line)) << line;
        }
    }
}

} // namespace
