// Scratch copies of plug-in folders at paths as long as the real ones.
#include "plan/scratch_paths.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "cli/text.h"

namespace cordctl {
namespace {

// Room after the scratch folder for an anchor's number and at least one more character.
constexpr size_t kAnchorRoom = 4;
// Filler levels stay well below the 255 characters a name may have.
constexpr size_t kFillerLevel = 200;

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// How long the root of a full path is: "C:" or "\\server\share".
size_t RootLength(const std::wstring& full) {
    if (full.size() >= 2 && full[1] == L':') {
        return 2;
    }
    if (full.size() > 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos) {
            return full.size();
        }
        const size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full.size() : share;
    }
    return 0;
}

std::wstring WithoutTrailingBackslashes(std::wstring path, size_t keep) {
    while (path.size() > keep && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

bool IsFolder(const std::wstring& full) {
    const DWORD attributes = GetFileAttributesW(LongPath(full).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

std::wstring FullPath(const std::wstring& text) {
    const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return std::wstring();
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return std::wstring();
    }
    full.resize(length);
    return full;
}

std::wstring LongPath(const std::wstring& full) {
    // CreateDirectoryW takes MAX_PATH - 12 characters at most without the prefix.
    if (full.size() < MAX_PATH - 12 || full.compare(0, 4, L"\\\\?\\") == 0) {
        return full;
    }
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

ScratchPaths::ScratchPaths(std::wstring base) : base_(std::move(base)) {}

ScratchPaths::Anchor& ScratchPaths::AnchorOf(const std::wstring& full) {
    const size_t root = RootLength(full);
    const std::wstring folder = WithoutTrailingBackslashes(full, root);
    // The shallowest level that leaves room for the scratch folder, or else the root: a folder
    // that short is far from every limit.
    size_t end = root;
    for (size_t at = root + 1; at <= folder.size(); ++at) {
        if ((at == folder.size() || folder[at] == L'\\') && at >= base_.size() + kAnchorRoom) {
            end = at;
            break;
        }
    }
    const std::wstring real = folder.substr(0, end);
    for (Anchor& anchor : anchors_) {
        if (SameName(anchor.real, real)) {
            return anchor;
        }
    }
    // "<base><n>xxx...": the number keeps the anchors apart, the filler makes up the length.
    std::wstring filler = std::to_wstring(anchors_.size() + 1);
    if (base_.size() + filler.size() < real.size()) {
        filler.resize(real.size() - base_.size(), L'x');
        for (size_t at = kFillerLevel; at + 1 < filler.size(); at += kFillerLevel + 1) {
            filler[at] = L'\\';
        }
    }
    anchors_.push_back({real, base_ + filler, {}});
    return anchors_.back();
}

std::wstring ScratchPaths::Variant(const Anchor& anchor, const std::wstring& real) const {
    // Spellings that differ only in letter case get scratch texts that differ only in letter
    // case, the others ones that differ in a separator as well, so that the library's comparison
    // of folder texts (letter case aside) finds the same texts equal in the copy as on the
    // machine.
    std::vector<std::wstring> groups;
    size_t sameGroup = 0;
    for (const Spelling& spelling : anchor.spellings) {
        const std::wstring folded = FoldCase(spelling.real);
        if (std::find(groups.begin(), groups.end(), folded) == groups.end()) {
            groups.push_back(folded);
        }
        sameGroup += SameName(spelling.real, real) ? 1 : 0;
    }
    const auto found = std::find(groups.begin(), groups.end(), FoldCase(real));
    const size_t group = static_cast<size_t>(found - groups.begin());
    std::wstring text = anchor.scratch;
    size_t separatorBit = 0;
    size_t letterBit = 0;
    for (size_t at = 3; at < text.size(); ++at) {
        if (text[at] == L'\\' && at < base_.size()) {
            if ((group >> separatorBit++ & 1) != 0) {
                text[at] = L'/';
            }
        } else if ((text[at] >= L'a' && text[at] <= L'z') ||
                   (text[at] >= L'A' && text[at] <= L'Z')) {
            if ((sameGroup >> letterBit++ & 1) != 0) {
                text[at] ^= 0x20;
            }
        }
    }
    return text;
}

std::wstring ScratchPaths::Respell(const std::wstring& value, const std::wstring& folderText) {
    const std::wstring full = FullPath(folderText);
    Anchor& anchor = AnchorOf(full);
    const bool isRoot = anchor.real.size() == RootLength(full);
    // The shortest beginning of the value, cut before a separator, that names the anchor and
    // after which no ".." step leads above it: the rest of the value stays as it is.
    std::vector<size_t> cuts;
    for (size_t cut = 2; cut <= value.size(); ++cut) {
        if (cut == value.size() || IsSeparator(value[cut])) {
            cuts.push_back(cut);
        }
    }
    std::vector<std::wstring> resolved;
    for (size_t cut : cuts) {
        const std::wstring head = value.substr(0, cut);
        resolved.push_back(isRoot ? head : WithoutTrailingBackslashes(FullPath(head), 0));
    }
    const auto inside = [&](const std::wstring& path) {
        return path.size() >= anchor.real.size() &&
               SameName(path.substr(0, anchor.real.size()), anchor.real) &&
               (path.size() == anchor.real.size() || path[anchor.real.size()] == L'\\');
    };
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (!SameName(resolved[i], anchor.real)) {
            continue;
        }
        bool stays = true;
        for (size_t later = i + 1; stays && later < cuts.size() && !isRoot; ++later) {
            stays = inside(resolved[later]);
        }
        if (!stays) {
            continue;
        }
        const std::wstring head = value.substr(0, cuts[i]);
        for (const Spelling& spelling : anchor.spellings) {
            if (spelling.real == head) {
                return spelling.scratch + value.substr(cuts[i]);
            }
        }
        anchor.spellings.push_back({head, Variant(anchor, head)});
        return anchor.spellings.back().scratch + value.substr(cuts[i]);
    }
    // No beginning names the anchor (".." steps above it): the copy's full path, in place of
    // the value, takes what the library appends.
    std::wstring copy = CopyOf(folderText);
    const std::wstring appended = folderText.substr(std::min(value.size(), folderText.size()));
    if (copy.size() >= appended.size() &&
        SameName(copy.substr(copy.size() - appended.size()), appended)) {
        copy.resize(copy.size() - appended.size());
    }
    fallbacks_.push_back({value, copy});
    return copy;
}

std::wstring ScratchPaths::CopyOf(const std::wstring& folderText) {
    const std::wstring full = FullPath(folderText);
    const Anchor& anchor = AnchorOf(full);
    const std::wstring folder = WithoutTrailingBackslashes(full, RootLength(full));
    return anchor.scratch + folder.substr(anchor.real.size()) + L"\\";
}

std::vector<std::wstring> ScratchPaths::LevelsToCreate(const std::wstring& folderText) {
    const std::wstring full = FullPath(folderText);
    const Anchor& anchor = AnchorOf(full);
    std::vector<std::wstring> levels;
    for (size_t at = base_.size(); at <= anchor.scratch.size(); ++at) {
        if (at == anchor.scratch.size() || anchor.scratch[at] == L'\\') {
            levels.push_back(anchor.scratch.substr(0, at));
        }
    }
    const std::wstring folder = WithoutTrailingBackslashes(full, RootLength(full));
    for (size_t at = anchor.real.size() + 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != L'\\') {
            continue;
        }
        if (!IsFolder(folder.substr(0, at))) {
            break;
        }
        levels.push_back(anchor.scratch +
                         folder.substr(anchor.real.size(), at - anchor.real.size()));
    }
    return levels;
}

std::wstring ScratchPaths::Unspell(const std::wstring& text) const {
    std::vector<const Spelling*> spellings;
    std::vector<Spelling> anchorsAsSpellings;
    anchorsAsSpellings.reserve(anchors_.size());
    for (const Anchor& anchor : anchors_) {
        for (const Spelling& spelling : anchor.spellings) {
            spellings.push_back(&spelling);
        }
        // The copy's own path, for texts built from its full path rather than from a value.
        anchorsAsSpellings.push_back({anchor.real, anchor.scratch});
    }
    for (const Spelling& spelling : fallbacks_) {
        spellings.push_back(&spelling);
    }
    for (const Spelling& spelling : anchorsAsSpellings) {
        spellings.push_back(&spelling);
    }
    // The longest first: a shorter scratch text may begin a longer one.
    std::stable_sort(spellings.begin(), spellings.end(), [](const Spelling* a, const Spelling* b) {
        return a->scratch.size() > b->scratch.size();
    });
    std::wstring out = text;
    for (const Spelling* spelling : spellings) {
        for (size_t at = out.find(spelling->scratch); at != std::wstring::npos;
             at = out.find(spelling->scratch, at + spelling->real.size())) {
            out.replace(at, spelling->scratch.size(), spelling->real);
        }
    }
    return out;
}

} // namespace cordctl
