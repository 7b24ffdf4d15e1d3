// Finding the plug-in folders: Netscape 6's through its own key, the Gecko browsers' through the
// subkeys of the Mozilla key.
#include "gecko/gecko.h"

#include "common/ansi_text.h"
#include "common/text.h"
#include "gecko/text.h"
#include "settings/settings.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace cordreg {
namespace {

constexpr char kNetscape6Filter[] = "Netscape 6";

constexpr size_t kNetscape6KeyDepth = 3;
const char* const kNetscape6KeyLevels[kNetscape6KeyDepth] = {"SOFTWARE", "Netscape", "Netscape 6"};
const REGSAM kNetscape6KeyMasks[kNetscape6KeyDepth] = {KEY_READ, KEY_READ, KEY_READ};

constexpr size_t kMozillaKeyDepth = 2;
const char* const kMozillaKeyLevels[kMozillaKeyDepth] = {"SOFTWARE", "Mozilla"};
const REGSAM kMozillaKeyMasks[kMozillaKeyDepth] = {KEY_READ, KEY_READ};

bool IsListed(const PluginFolderNode* head, const char* folder) {
    for (const PluginFolderNode* node = head; node != nullptr; node = node->next) {
        if (lstrcmpiA(node->folder, folder) == 0) {
            return true;
        }
    }
    return false;
}

// The plug-in folder of one Mozilla subkey, with the backslash appended; false when the subkey
// has none, none that is an absolute folder, or none that fits a node.
bool ReadGeckoPluginFolder(HKEY mozilla, const char* subkey, char (&folder)[kFolderPathSize]) {
    KeyHolder browser;
    KeyHolder extensions;
    if (browser.Open(mozilla, subkey, KEY_READ) != ERROR_SUCCESS ||
        extensions.Open(browser.Get(), kExtensionsKey, KEY_READ) != ERROR_SUCCESS ||
        !ReadRegistryText(extensions.Get(), kPluginsValue, folder, sizeof(folder)) ||
        !IsAbsoluteFolderText(folder)) {
        return false;
    }
    // Appended whether or not the value ends with one already.
    return AppendText(folder, "\\");
}

// The full path of folder (GetFullPathNameA resolves "." and ".." steps and turns forward
// slashes into backslashes) without trailing backslashes; false when it does not fit.
bool FullFolderPath(const char* folder, char (&full)[kFolderPathSize]) {
    const DWORD length = GetFullPathNameA(folder, kFolderPathSize, full, nullptr);
    if (length == 0 || length >= kFolderPathSize) {
        return false;
    }
    // Character by character: a trail byte of a double-byte character may be a backslash.
    size_t end = 0;
    for (size_t at = 0, span; (span = CharSpan(full + at)) != 0; at += span) {
        if (span == 2 || full[at] != '\\') {
            end = at + span;
        }
    }
    full[end] = '\0';
    return true;
}

// Whether file lies directly in folder (found, ending with a backslash).
bool LiesIn(const std::wstring& file, const char* folder) {
    // The folder's full path as GetFullPathNameW spells it for a file in it, "x" standing in.
    wchar_t probe[kFolderPathSize + 1];
    wchar_t full[kFolderPathSize + 1];
    if (folder[0] == '\0' || !WidenInto(folder, probe, kFolderPathSize)) {
        return false;
    }
    const size_t end = std::wcslen(probe);
    probe[end] = L'x';
    probe[end + 1] = L'\0';
    const DWORD written = GetFullPathNameW(probe, kFolderPathSize + 1, full, nullptr);
    if (written == 0 || written > kFolderPathSize || full[written - 1] != L'x') {
        return false;
    }
    const size_t folderLength = written - 1;
    return file.size() > folderLength && file.find(L'\\', folderLength) == std::wstring::npos &&
           CompareStringOrdinal(file.data(), static_cast<int>(folderLength), full,
                                static_cast<int>(folderLength), TRUE) == CSTR_EQUAL;
}

} // namespace

bool IsInPluginFolder(const std::wstring& file) noexcept {
    char folder[kFolderPathSize];
    if (FindNetscape6PluginFolder(folder) && LiesIn(file, folder)) {
        return true;
    }
    UniquePluginFolderList folders;
    BuildGeckoPluginFolderList(folders.Address());
    for (const PluginFolderNode* node = folders.Get(); node != nullptr; node = node->next) {
        if (LiesIn(file, node->folder)) {
            return true;
        }
    }
    return false;
}

bool IsSameFolder(const char* folder, const char* other) noexcept {
    char fullFolder[kFolderPathSize];
    char fullOther[kFolderPathSize];
    return FullFolderPath(folder, fullFolder) && FullFolderPath(other, fullOther) &&
           lstrcmpiA(fullFolder, fullOther) == 0;
}

void FreePluginFolderList(PluginFolderNode* head) noexcept {
    while (head != nullptr) {
        PluginFolderNode* next = head->next;
        delete head;
        head = next;
    }
}

bool FindNetscape6InstallDir(char (&installDir)[kFolderPathSize]) noexcept {
    installDir[0] = '\0';
    KeyHolder netscape[kNetscape6KeyDepth];
    if (ReachKeyPath(netscape, HKEY_LOCAL_MACHINE, kNetscape6KeyLevels, kNetscape6KeyMasks,
                     kNetscape6KeyDepth) != ERROR_SUCCESS) {
        return false;
    }
    HKEY netscape6 = netscape[kNetscape6KeyDepth - 1].Get();
    char currentVersion[kCurrentVersionSize];
    if (!ReadRegistryText(netscape6, kCurrentVersionValue, currentVersion,
                          sizeof(currentVersion))) {
        return false;
    }
    KeyHolder version;
    KeyHolder main;
    if (version.Open(netscape6, currentVersion, KEY_READ) != ERROR_SUCCESS ||
        main.Open(version.Get(), kMainKey, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    if (!ReadRegistryText(main.Get(), kInstallDirectoryValue, installDir, sizeof(installDir)) ||
        !IsAbsoluteFolderText(installDir)) {
        installDir[0] = '\0';
        return false;
    }
    return true;
}

bool FindNetscape6PluginFolder(char (&folder)[kFolderPathSize]) noexcept {
    if (!FindNetscape6InstallDir(folder)) {
        return false;
    }
    if (!AppendText(folder, kNetscape6PluginsSuffix)) {
        folder[0] = '\0';
        return false;
    }
    return true;
}

bool BuildGeckoPluginFolderList(PluginFolderNode** head) noexcept {
    KeyHolder mozilla[kMozillaKeyDepth];
    if (ReachKeyPath(mozilla, HKEY_LOCAL_MACHINE, kMozillaKeyLevels, kMozillaKeyMasks,
                     kMozillaKeyDepth) != ERROR_SUCCESS) {
        return true;
    }
    HKEY mozillaKey = mozilla[kMozillaKeyDepth - 1].Get();
    for (DWORD index = 0;; ++index) {
        // A name that did not fit would end the walk and hide every browser after it.
        char subkey[kKeyNameBufferSize];
        DWORD size = sizeof(subkey);
        if (RegEnumKeyExA(mozillaKey, index, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        // Netscape 6 is reached through its own key.
        if (std::strstr(subkey, kNetscape6Filter) != nullptr) {
            continue;
        }
        char folder[kFolderPathSize];
        if (!ReadGeckoPluginFolder(mozillaKey, subkey, folder) || IsListed(*head, folder)) {
            continue;
        }
        auto* node = new (std::nothrow) PluginFolderNode;
        if (node == nullptr) {
            return false;
        }
        CopyText(node->folder, sizeof(node->folder), folder);
        node->next = *head;
        *head = node;
    }
    return true;
}

} // namespace cordreg
