// The scratch copy a plan runs against, and the real trees and folders it stands for.
#include "plan/overlay.h"

#include <cstdio>
#include <cwchar>
#include <deque>

#include "common/owner.h"
#include "common/plugin_constants.h"
#include "gecko/gecko.h"
#include "gecko/text.h"
#include "registry/predefined_roots.h"
#include "registry/registry_text.h"
#include "settings/settings.h"
#include "cli/text.h"

namespace cordctl {
namespace {

constexpr const wchar_t* kScratchParent = cordreg::kPlanCopyKey;

// Creates path below parent, or opens it when it is there.
LONG CreateKey(HKEY parent, const std::wstring& path, cordreg::KeyHolder& key) {
    HKEY created = nullptr;
    const LONG result = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS | WRITE_DAC, nullptr, &created, nullptr);
    if (result == ERROR_SUCCESS) {
        key.Reset(created);
    }
    return result;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(LongPath(FullPath(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes folder (ending with a backslash) with everything in it.
// A link or a junction is removed itself, never followed: what it leads to is not the copy's.
void RemoveFolder(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(LongPath(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryW(LongPath(folder).c_str());
        return;
    }
    ForEachEntry(folder, [&folder](const WIN32_FIND_DATAW& found) {
        const std::wstring path = folder + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(LongPath(path).c_str());
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveFolder(path + L"\\");
        } else {
            SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(LongPath(path).c_str());
        }
        return true;
    });
    RemoveDirectoryW(LongPath(folder).c_str());
}

// Copies the entries of from into to (both ending with a backslash): files with their times and
// attributes, folders as empty folders, since the library never looks into them.
bool CopyFolderEntries(const std::wstring& from, const std::wstring& to, std::string& error) {
    bool copied = true;
    ForEachEntry(from, [&](const WIN32_FIND_DATAW& found) {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CreateDirectoryW(LongPath(to + name).c_str(), nullptr);
            return true;
        }
        // CopyFileW keeps the last-write time, which the comparison afterwards looks at.
        if (!CopyFileW(LongPath(from + name).c_str(), LongPath(to + name).c_str(), FALSE)) {
            error = SystemFailure("cannot copy", from + name, GetLastError());
            copied = false;
            return false;
        }
        SetFileAttributesW(LongPath(to + name).c_str(), found.dwFileAttributes);
        return true;
    });
    return copied;
}

} // namespace

std::vector<PluginFolder> FindPluginFolders(FolderKind kind) {
    std::vector<PluginFolder> folders;
    if (kind == FolderKind::kNetscape6) {
        char folder[cordreg::kFolderPathSize];
        if (cordreg::FindNetscape6PluginFolder(folder)) {
            folders.push_back({Widen(folder), Widen(folder)});
        }
    } else if (kind == FolderKind::kGecko) {
        cordreg::UniquePluginFolderList list;
        cordreg::BuildGeckoPluginFolderList(list.Address());
        for (const cordreg::PluginFolderNode* node = list.Get(); node != nullptr;
             node = node->next) {
            // One folder named twice (plugins\..\plugins, forward slashes) is walked twice by
            // the library but is one folder, compared once before and after.
            const std::wstring shown = Widen(node->folder);
            const std::wstring full = FullPath(shown);
            bool listed = false;
            for (const PluginFolder& folder : folders) {
                listed = listed || SameName(FullPath(folder.shown), full);
            }
            if (!listed) {
                folders.push_back({shown, shown});
            }
        }
    }
    return folders;
}

std::wstring PluginSourceFolder() {
    char source[cordreg::kFolderPathSize];
    return cordreg::FindPluginSourceFolder(source) ? Widen(source) : std::wstring();
}

RegistrySnapshot SnapshotTrees(const std::vector<RegistryTree>& trees) {
    RegistrySnapshot snapshot;
    for (const RegistryTree& tree : trees) {
        cordreg::KeyHolder key;
        if (key.Open(tree.root, tree.path.c_str(), KEY_READ) == ERROR_SUCCESS) {
            AddRegistryTree(snapshot, key.Get(), ShownPath(tree.root, tree.path));
        }
    }
    return snapshot;
}

std::vector<FolderSnapshot> SnapshotFolders(const std::vector<PluginFolder>& folders) {
    std::vector<FolderSnapshot> snapshots;
    for (const PluginFolder& folder : folders) {
        snapshots.push_back(TakeFolderSnapshot(folder.actual, folder.shown));
    }
    return snapshots;
}

namespace {

// Gives every key below path a DACL that lets this user, and no one else, delete it: a copied
// DACL may refuse that. Never a null DACL, which would let every process have the key.
void OpenUp(HKEY parent, const std::wstring& path) {
    cordreg::KeyHolder dacl;
    HANDLE token = nullptr;
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    alignas(DWORD) BYTE aclBytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR owned;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        const cordreg::UniqueKernelObject held(token);
        if (GetTokenInformation(token, TokenUser, user, sizeof(user), &size) &&
            InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS,
                                reinterpret_cast<TOKEN_USER*>(user)->User.Sid) &&
            InitializeSecurityDescriptor(&owned, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&owned, TRUE, acl, FALSE) &&
            dacl.Open(parent, path.c_str(), WRITE_DAC) == ERROR_SUCCESS) {
            RegSetKeySecurity(dacl.Get(), DACL_SECURITY_INFORMATION, &owned);
        }
    }
    cordreg::KeyHolder key;
    if (key.Open(parent, path.c_str(), KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    const std::vector<std::wstring> children = SubkeyNames(key.Get());
    key.Close();
    for (const std::wstring& child : children) {
        OpenUp(parent, path + L"\\" + child);
    }
}

// Removes a scratch key (below HKCU) and a scratch folder, saying so when one stays.
void RemoveScratch(const std::wstring& key, const std::wstring& folder) {
    if (RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS) {
        OpenUp(HKEY_CURRENT_USER, key);
        if (RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS &&
            RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS) {
            std::fprintf(stderr, "cordctl: cannot remove the scratch key HKCU\\%s\n",
                         Narrow(key).c_str());
        }
    }
    if (!folder.empty() && IsFolder(folder)) {
        RemoveFolder(folder);
        if (IsFolder(folder)) {
            std::fprintf(stderr, "cordctl: cannot remove the scratch folder %s\n",
                         Narrow(folder).c_str());
        }
    }
}

} // namespace

bool IsScratchName(const std::wstring& name) {
    const size_t dash = name.find(L'-');
    const auto digits = [&name](size_t from, size_t to) {
        if (to <= from || to - from > 10) {
            return false;
        }
        for (size_t i = from; i < to; ++i) {
            if (name[i] < L'0' || name[i] > L'9') {
                return false;
            }
        }
        return true;
    };
    return dash != std::wstring::npos && digits(0, dash) && digits(dash + 1, name.size());
}

namespace {

// The scratch folder of the plan whose key is named name ("<pid>-<tick>").
std::wstring ScratchFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    return std::wstring(temp) + L"cordctl-plan-" + name + L"\\";
}

// Removes what the plans of processes that no longer run left behind (a cordctl that was ended
// during a plan). A process that still runs, or one this user may not ask about, keeps its copy.
void RemoveStaleScratch() {
    cordreg::KeyHolder parent;
    if (parent.Open(HKEY_CURRENT_USER, kScratchParent, KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::wstring> stale;
    for (const std::wstring& name : SubkeyNames(parent.Get())) {
        if (!IsScratchName(name)) {
            continue; // not a plan's: not cordctl's to remove
        }
        const unsigned long id = std::wcstoul(name.c_str(), nullptr, 10);
        if (id == GetCurrentProcessId()) {
            continue;
        }
        const cordreg::UniqueKernelObject process(OpenProcess(SYNCHRONIZE, FALSE, id));
        if (process) {
            if (WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) {
                continue;
            }
        } else if (GetLastError() == ERROR_ACCESS_DENIED) {
            continue;
        }
        stale.push_back(name);
    }
    parent.Close();
    for (const std::wstring& name : stale) {
        RemoveScratch(std::wstring(kScratchParent) + L"\\" + name, ScratchFolder(name));
    }
}

} // namespace

Overlay::Overlay() {
    wchar_t name[64];
    std::swprintf(name, 64, L"%lu-%lu", GetCurrentProcessId(), GetTickCount());
    key_ = std::wstring(kScratchParent) + L"\\" + name;
    folder_ = ScratchFolder(name);
    paths_ = ScratchPaths(folder_);
}

Overlay::~Overlay() {
    Remove();
}

bool Overlay::Build(const std::vector<RegistryTree>& trees, FolderKind folders,
                    std::string& error) {
    RemoveStaleScratch();
    cordreg::KeyHolder scratch;
    LONG result = CreateKey(HKEY_CURRENT_USER, key_, scratch);
    if (result != ERROR_SUCCESS) {
        error = SystemFailure("cannot create the scratch key", L"HKCU\\" + key_, result);
        return false;
    }
    // Every root's stand-in exists before the first picture of the copy is taken.
    for (const cordreg::PredefinedRoot& root : cordreg::kPredefinedRoots) {
        if (root.scratch == nullptr) {
            continue; // no stand-in, never mapped
        }
        cordreg::KeyHolder standIn;
        result = CreateKey(scratch.Get(), Widen(root.scratch), standIn);
        if (result != ERROR_SUCCESS) {
            error = SystemFailure("cannot create the scratch key", L"HKCU\\" + key_, result);
            return false;
        }
    }
    for (const RegistryTree& tree : trees) {
        if (!CopyTree(tree, error)) {
            return false;
        }
    }
    return CopyFolders(folders, error);
}

bool Overlay::CopyTree(const RegistryTree& tree, std::string& error) {
    const std::wstring standIn =
        key_ + L"\\" + Widen(cordreg::FindPredefinedRoot(tree.root)->scratch);
    cordreg::KeyHolder target;
    LONG result = CreateKey(HKEY_CURRENT_USER, standIn, target);
    if (result != ERROR_SUCCESS) {
        error = SystemFailure("cannot create the scratch key", L"HKCU\\" + standIn, result);
        return false;
    }
    // The levels above the tree with their values and DACLs, not their other subkeys; then the
    // tree. Paths relative to the stand-in, each starting with a backslash. The walk stops at the
    // first level that is not there; one that may not be read is copied without contents.
    RegistrySnapshot entries;
    const std::vector<std::wstring> levels = LevelsOf(tree.path);
    cordreg::KeyHolder source;
    HKEY parent = tree.root;
    std::wstring relative;
    for (size_t i = 0; i < levels.size(); ++i) {
        relative += L"\\" + levels[i];
        cordreg::KeyHolder level;
        if (level.Open(parent, levels[i].c_str(), KEY_READ) != ERROR_SUCCESS) {
            cordreg::KeyHolder refusing;
            if (refusing.Open(parent, levels[i].c_str(), READ_CONTROL) == ERROR_SUCCESS) {
                RegistryKey refused;
                refused.path = relative;
                refused.readable = false;
                refused.security = ReadKeySecurity(refusing.Get());
                entries.push_back(std::move(refused));
            }
            break;
        }
        // The level above is closed once this one is open.
        source.Reset(level.Release());
        parent = source.Get();
        if (i + 1 == levels.size()) {
            AddRegistryTree(entries, parent, relative, {}, true);
        } else {
            entries.push_back(ReadRegistryKey(parent, relative, true));
        }
    }
    // Keys and values first; then the DACLs, deepest first, through the handles that created
    // the keys, since a copied DACL may refuse what comes after it.
    const std::string fresh = ReadKeySecurity(target.Get());
    std::deque<cordreg::KeyHolder> secured;
    std::vector<const RegistryKey*> securedEntries;
    for (const RegistryKey& entry : entries) {
        cordreg::KeyHolder key;
        result = CreateKey(target.Get(), entry.path.substr(1), key);
        for (size_t v = 0; result == ERROR_SUCCESS && v < entry.values.size(); ++v) {
            const RegistryValue& value = entry.values[v];
            result = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type,
                                    reinterpret_cast<const BYTE*>(value.data.data()),
                                    static_cast<DWORD>(value.data.size()));
        }
        if (result != ERROR_SUCCESS) {
            error = SystemFailure("cannot copy",
                                  ShownPath(tree.root, tree.path) + L" to the scratch key", result);
            return false;
        }
        if (!entry.security.empty() && entry.security != fresh) {
            secured.emplace_back();
            secured.back().Reset(key.Release());
            securedEntries.push_back(&entry);
        }
    }
    for (size_t i = secured.size(); i-- > 0;) {
        std::string security = securedEntries[i]->security; // the call takes a mutable one
        result = RegSetKeySecurity(secured[i].Get(), DACL_SECURITY_INFORMATION, security.data());
        if (result != ERROR_SUCCESS) {
            error =
                SystemFailure("cannot copy the DACL of", ShownPath(tree.root, tree.path), result);
            return false;
        }
    }
    return true;
}

bool Overlay::CopyFolders(FolderKind kind, std::string& error) {
    folders_ = FindPluginFolders(kind);
    if (folders_.empty()) {
        return true;
    }
    if (folder_.empty() || !CreateDirectoryW(folder_.c_str(), nullptr)) {
        error = "cannot create the scratch folder " + Narrow(folder_);
        return false;
    }
    const std::wstring source = PluginSourceFolder();
    for (PluginFolder& folder : folders_) {
        // The runtime's own "bin" folder is left where it is: the Gecko walk leaves it alone,
        // and only the real path tells it that the folder is the runtime's.
        if (kind == FolderKind::kGecko && !source.empty() &&
            cordreg::IsSameFolder(Narrow(folder.shown).c_str(), Narrow(source).c_str())) {
            continue;
        }
        for (const std::wstring& level : paths_.LevelsToCreate(folder.shown)) {
            if (!CreateDirectoryW(LongPath(level).c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "cannot create the scratch folder " + Narrow(level);
                return false;
            }
        }
        folder.actual = paths_.CopyOf(folder.shown);
        if (IsFolder(folder.shown) &&
            !CopyFolderEntries(FullPath(folder.shown), folder.actual, error)) {
            return false;
        }
    }
    return kind == FolderKind::kNetscape6 ? RedirectNetscape6(error) : RedirectGecko(source, error);
}

std::string Overlay::ScratchPath(const char* belowHklm) const {
    return Narrow(key_) + "\\HKLM\\" + belowHklm;
}

namespace {

// Sets name of key to text, keeping the type it had (the library reads it whatever its type).
LONG SetText(HKEY key, const char* name, const std::string& text) {
    DWORD type = REG_SZ;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        type = REG_SZ;
    }
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

} // namespace

bool Overlay::RedirectNetscape6(std::string& error) {
    cordreg::KeyHolder netscape6;
    char version[cordreg::kCurrentVersionSize];
    if (netscape6.Open(HKEY_CURRENT_USER, ScratchPath("SOFTWARE\\Netscape\\Netscape 6").c_str(),
                       KEY_READ) != ERROR_SUCCESS ||
        !cordreg::ReadRegistryText(netscape6.Get(), cordreg::kCurrentVersionValue, version,
                                   sizeof(version))) {
        error = "cannot find Netscape 6's version in the scratch key";
        return false;
    }
    cordreg::KeyHolder main;
    char install[cordreg::kFolderPathSize];
    const std::string mainPath = std::string(version) + "\\" + cordreg::kMainKey;
    LONG result = main.Open(netscape6.Get(), mainPath.c_str(), KEY_READ | KEY_WRITE);
    if (result == ERROR_SUCCESS &&
        !cordreg::ReadRegistryText(main.Get(), cordreg::kInstallDirectoryValue, install,
                                   sizeof(install))) {
        result = ERROR_FILE_NOT_FOUND;
    }
    if (result == ERROR_SUCCESS) {
        // The library appends "plugins\" to the install directory as it stands.
        result = SetText(main.Get(), cordreg::kInstallDirectoryValue,
                         Narrow(paths_.Respell(Widen(install), folders_.front().shown)));
    }
    if (result != ERROR_SUCCESS) {
        error = SystemFailure("cannot point the scratch key at the copy of", folders_.front().shown,
                              result);
        return false;
    }
    return true;
}

bool Overlay::RedirectGecko(const std::wstring& source, std::string& error) {
    cordreg::KeyHolder mozilla;
    if (mozilla.Open(HKEY_CURRENT_USER, ScratchPath("SOFTWARE\\Mozilla").c_str(), KEY_READ) !=
        ERROR_SUCCESS) {
        return true;
    }
    // Every subkey whose folder the library listed, whatever else its name says, and however
    // its value spells the folder: each spelling keeps its own text but names the one copy.
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof(name);
        if (RegEnumKeyExA(mozilla.Get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        cordreg::KeyHolder extensions;
        char plugins[cordreg::kFolderPathSize];
        const std::string path = std::string(name) + "\\" + cordreg::kExtensionsKey;
        if (extensions.Open(mozilla.Get(), path.c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS ||
            !cordreg::ReadRegistryText(extensions.Get(), cordreg::kPluginsValue, plugins,
                                       sizeof(plugins)) ||
            !cordreg::IsAbsoluteFolderText(plugins)) {
            continue;
        }
        const std::wstring value = Widen(plugins);
        const std::wstring folderText = value + L"\\"; // as the library appends it
        if (!source.empty() &&
            cordreg::IsSameFolder(Narrow(folderText).c_str(), Narrow(source).c_str())) {
            continue;
        }
        const std::wstring full = FullPath(folderText);
        for (const PluginFolder& folder : folders_) {
            if (folder.actual == folder.shown || !SameName(FullPath(folder.shown), full)) {
                continue;
            }
            const LONG result = SetText(extensions.Get(), cordreg::kPluginsValue,
                                        Narrow(paths_.Respell(value, folderText)));
            if (result != ERROR_SUCCESS) {
                error = SystemFailure("cannot point the scratch key at the copy of", folder.shown,
                                      result);
                return false;
            }
            break;
        }
    }
    return true;
}

RegistrySnapshot Overlay::SnapshotRegistry() const {
    RegistrySnapshot snapshot;
    for (const cordreg::PredefinedRoot& root : cordreg::kPredefinedRoots) {
        if (root.key == HKEY_PERFORMANCE_DATA || root.scratch == nullptr) {
            continue;
        }
        cordreg::KeyHolder standIn;
        const std::wstring path = key_ + L"\\" + Widen(root.scratch);
        if (standIn.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) != ERROR_SUCCESS) {
            continue;
        }
        // HKCR is shown as its own root, not again below HKLM.
        AddRegistryTree(snapshot, standIn.Get(), Widen(root.shortName),
                        {L"HKLM\\SOFTWARE\\Classes"});
    }
    return snapshot;
}

bool Overlay::Map(std::string& error) {
    const LONG result = cordreg::MapPredefinedRoots(HKEY_CURRENT_USER, Narrow(key_).c_str());
    if (result != ERROR_SUCCESS) {
        error = SystemFailure("cannot map the registry roots onto", L"HKCU\\" + key_, result);
        return false;
    }
    mapped_ = true;
    return true;
}

void Overlay::Unmap() {
    if (mapped_) {
        cordreg::UnmapPredefinedRoots();
        mapped_ = false;
    }
}

void Overlay::Remove() {
    Unmap();
    RemoveScratch(key_, folder_);
    RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent); // only when no other plan uses it
}

} // namespace cordctl
