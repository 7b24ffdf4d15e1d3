// Where a plan keeps its copies of the plug-in folders, and how the copied registry names them.
//
// The library builds every path it uses from the folder text the registry gives it, and a path
// too long for a call fails there: the system's ANSI calls take at most MAX_PATH characters, the
// library's own buffers kFolderPathSize bytes. A copy at a path of another length would let a
// plan succeed where the command fails, or the other way round. So each copy lives at a path as
// long as the real folder's: the real path's first levels (its anchor) are replaced by a scratch
// folder of the same length, and the rest of the text ("..", forward slashes, letter case,
// trailing backslashes) is kept as it stands. Every text that names one real folder names one
// copy, so a folder named twice is copied once; and texts that name a copy are turned back into
// the real text for what cordctl reports.
#pragma once

#include <string>
#include <vector>

namespace cordctl {

// The full path of text as the system resolves it (GetFullPathNameW: "." and ".." steps taken,
// forward slashes turned into backslashes); empty when it has none.
std::wstring FullPath(const std::wstring& text);
// full as the wide file calls take it whatever its length: with the "\\?\" prefix when it is
// too long for them without.
std::wstring LongPath(const std::wstring& full);

class ScratchPaths {
public:
    // base: the plan's scratch folder, a full path ending with a backslash.
    explicit ScratchPaths(std::wstring base);

    // A folder the library names folderText, built from the registry text value (folderText
    // begins with it): the text the copied registry holds instead of value. The folder's copy is
    // CopyOf(folderText).
    std::wstring Respell(const std::wstring& value, const std::wstring& folderText);
    // Where the copy of the folder named folderText lives: a full path with a backslash at the
    // end, as long as the real folder's full path when that is longer than the scratch folder.
    std::wstring CopyOf(const std::wstring& folderText);
    // The levels of CopyOf(folderText) to create, from the top: the scratch anchor and each level
    // below it whose real counterpart is a folder, down to the first that is not.
    std::vector<std::wstring> LevelsToCreate(const std::wstring& folderText);
    // text with every scratch text that Respell gave out replaced by the real text it stands for.
    std::wstring Unspell(const std::wstring& text) const;

private:
    struct Spelling {
        std::wstring real;    // how the registry's text begins: its anchor, as written there
        std::wstring scratch; // what the copied registry's text begins with instead
    };
    struct Anchor {
        std::wstring real;    // full path, no backslash at the end
        std::wstring scratch; // its copy, as long as real unless real is shorter than base_
        std::vector<Spelling> spellings;
    };
    Anchor& AnchorOf(const std::wstring& full);
    // The scratch text for a new spelling of anchor: as long as the anchor's, equal to another
    // spelling's letter case aside exactly when the real spellings are.
    std::wstring Variant(const Anchor& anchor, const std::wstring& real) const;

    std::wstring base_;
    std::vector<Anchor> anchors_;
    std::vector<Spelling> fallbacks_; // texts with no prefix that resolves to their anchor
};

} // namespace cordctl
