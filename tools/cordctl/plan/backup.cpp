// The regedit file and the file copies of a backup.
#include "plan/backup.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/owner.h"
#include "change/object_names.h"
#include "registry/predefined_roots.h"
#include "settings/settings.h"
#include "cli/text.h"

namespace cordctl {
namespace {

// The path of a key in this process's view, spelled so that any reg.exe reaches it. cordctl is a
// 32-bit program: on 64-bit Windows its opens below HKLM\SOFTWARE and of the class keys kept apart
// for 32-bit programs (HKCR\CLSID among them) reach their Wow6432Node, while `reg import` in a
// command prompt there is the 64-bit reg.exe, which writes each path as it stands. So the deepest
// level of the path that exists is asked for its name, and where a Wow6432Node level stands just
// above the levels that name ends with, the path gets it too. Keys that both views share
// (HKCU\Software) keep their paths, as every path does on 32-bit Windows.
std::wstring InThisView(const std::wstring& path) {
    std::vector<std::wstring> levels = LevelsOf(path);
    const cordreg::PredefinedRoot* root = ShownRoot(levels[0]);
    if (!cordreg::change::RunsUnderWow64() || root == nullptr || levels.size() < 2) {
        return path;
    }
    std::wstring name;
    size_t deepest = levels.size() - 1;
    for (; deepest >= 1; --deepest) {
        std::wstring below = levels[1];
        for (size_t i = 2; i <= deepest; ++i) {
            below += L"\\" + levels[i];
        }
        cordreg::KeyHolder key;
        if (key.Open(root->key, below.c_str(), KEY_READ) == ERROR_SUCCESS &&
            cordreg::change::KeyPath(key.Get(), &name)) {
            break;
        }
    }
    if (deepest == 0) {
        return path;
    }
    const std::vector<std::wstring> named = LevelsOf(name);
    size_t same = 0; // the levels the name ends with, as the path has them
    while (same < deepest && same < named.size() &&
           SameName(named[named.size() - 1 - same], levels[deepest - same])) {
        ++same;
    }
    const size_t at = deepest - same + 1; // where the view's level goes into the path
    if (same < named.size() && SameName(named[named.size() - 1 - same], L"Wow6432Node") &&
        !SameName(levels[at - 1], L"Wow6432Node")) {
        levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(at), L"Wow6432Node");
    }
    std::wstring spelled = levels[0];
    for (size_t i = 1; i < levels.size(); ++i) {
        spelled += L"\\" + levels[i];
    }
    return spelled;
}

// "HKLM\SOFTWARE\..." as regedit files name it, "HKEY_LOCAL_MACHINE\SOFTWARE\...", in the view
// the change is made in.
std::wstring LongPath(const std::wstring& shortPath) {
    const std::wstring path = InThisView(shortPath);
    const size_t slash = path.find(L'\\');
    const cordreg::PredefinedRoot* root = ShownRoot(path.substr(0, slash));
    if (root == nullptr) {
        return path;
    }
    return Widen(root->longName) + (slash == std::wstring::npos ? L"" : path.substr(slash));
}

std::wstring Quoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') {
            quoted += L'\\';
        }
        quoted += c;
    }
    return quoted + L"\"";
}

// A string value that regedit writes as text: one terminating zero and no other, no line breaks.
bool IsPlainText(const RegistryValue& value) {
    if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) {
        return false;
    }
    std::wstring text(value.data.size() / 2, L'\0');
    std::memcpy(text.data(), value.data.data(), value.data.size());
    return text.back() == L'\0' &&
           text.find_first_of(std::wstring(L"\r\n\0", 3)) == text.size() - 1;
}

// "name"=data as regedit writes it; hexadecimal lines are continued after 76 characters.
std::wstring ValueLine(const RegistryValue& value) {
    std::wstring line = value.name.empty() ? L"@=" : Quoted(value.name) + L"=";
    if (IsPlainText(value)) {
        std::wstring text(value.data.size() / 2 - 1, L'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * 2);
        return line + Quoted(text);
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        wchar_t digits[16];
        std::swprintf(digits, 16, L"dword:%08lx", static_cast<unsigned long>(number));
        return line + digits;
    }
    wchar_t prefix[16];
    if (value.type == REG_BINARY) {
        std::swprintf(prefix, 16, L"hex:");
    } else {
        std::swprintf(prefix, 16, L"hex(%lx):", static_cast<unsigned long>(value.type));
    }
    line += prefix;
    size_t column = line.size();
    for (size_t i = 0; i < value.data.size(); ++i) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02x", static_cast<unsigned char>(value.data[i]));
        line += pair;
        column += 2;
        if (i + 1 < value.data.size()) {
            line += L",";
            ++column;
            if (column > 76) {
                line += L"\\\r\n  ";
                column = 2;
            }
        }
    }
    return line;
}

std::wstring KeyBlock(const RegistryKey& key) {
    std::wstring block = L"[" + LongPath(key.path) + L"]\r\n";
    for (const RegistryValue& value : key.values) {
        block += ValueLine(value) + L"\r\n";
    }
    return block + L"\r\n";
}

bool IsCreated(const std::vector<Edit>& changes, const std::wstring& path) {
    for (const Edit& change : changes) {
        if (change.kind == EditKind::CreateKey && SameName(change.path, path)) {
            return true;
        }
    }
    return false;
}

constexpr wchar_t kRegeditHeader[] = L"Windows Registry Editor Version 5.00\r\n\r\n";

std::wstring RegistryText(const RegistrySnapshot& before, const std::vector<Edit>& changes) {
    std::wstring text = kRegeditHeader;
    // Keys the change creates go with everything the change puts into them.
    for (const Edit& change : changes) {
        if (change.kind == EditKind::CreateKey && !IsCreated(changes, ParentOf(change.path))) {
            text += L"[-" + LongPath(change.path) + L"]\r\n\r\n";
        }
    }
    // Keys the change deletes come back with all they held.
    for (const Edit& change : changes) {
        if (change.kind != EditKind::DeleteKey) {
            continue;
        }
        for (const RegistryKey& key : before) {
            if (IsAtOrBelow(key.path, change.path)) {
                text += KeyBlock(key);
            }
        }
    }
    // Values of keys that stay: the old value, or "name"=- for one the change adds. One block a
    // key, in the order the keys first appear.
    std::vector<std::wstring> keys;
    for (const Edit& change : changes) {
        const bool value =
            change.kind == EditKind::SetValue || change.kind == EditKind::DeleteValue;
        if (!value || IsCreated(changes, change.path)) {
            continue;
        }
        bool listed = false;
        for (const std::wstring& key : keys) {
            listed = listed || SameName(key, change.path);
        }
        if (!listed) {
            keys.push_back(change.path);
        }
    }
    for (const std::wstring& key : keys) {
        text += L"[" + LongPath(key) + L"]\r\n";
        for (const Edit& change : changes) {
            const bool value =
                change.kind == EditKind::SetValue || change.kind == EditKind::DeleteValue;
            if (!value || !SameName(change.path, key)) {
                continue;
            }
            if (change.had) {
                text += ValueLine(change.was) + L"\r\n";
            } else {
                text +=
                    (change.value.name.empty() ? std::wstring(L"@") : Quoted(change.value.name)) +
                    L"=-\r\n";
            }
        }
        text += L"\r\n";
    }
    return text;
}

bool WriteBytes(const std::wstring& file, const std::string& bytes, std::string& error) {
    cordreg::UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        error = "cannot create " + Narrow(file);
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(handle.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr) &&
                    written == bytes.size();
    // The close is checked too: a write the system could not finish may show only there.
    if (!CloseHandle(handle.Release()) || !ok) {
        error = "cannot write " + Narrow(file);
        return false;
    }
    return true;
}

std::wstring FileName(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The file copies and RESTORE.txt, in FILE-files beside the regedit file.
bool WriteFileCopies(const std::wstring& file, const std::vector<Edit>& changes,
                     std::string& error) {
    std::wstring base = file;
    const size_t dot = base.rfind(L'.');
    if (dot != std::wstring::npos && dot > base.rfind(L'\\') + 1) {
        base.resize(dot);
    }
    const std::wstring folder = base + L"-files\\";
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(file.c_str(), MAX_PATH, full, nullptr);
    const std::wstring shown = length != 0 && length < MAX_PATH ? full : file;
    std::string note = "Restoring what cordctl changed\r\n\r\nThe registry: reg import \"" +
                       Narrow(shown) + "\"\r\n\r\nThe files, after that:\r\n";
    std::vector<std::wstring> folders; // of the files saved, each its own numbered subfolder
    bool any = false;
    for (const Edit& change : changes) {
        const bool saved = change.kind == EditKind::DeleteFile ||
                           (change.kind == EditKind::CopyFile && change.replaces);
        if (change.kind != EditKind::DeleteFile && change.kind != EditKind::CopyFile) {
            continue;
        }
        if (!any && !CreateDirectoryW(folder.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cannot create " + Narrow(folder);
            return false;
        }
        any = true;
        if (!saved) {
            note += "  delete " + Narrow(change.path) + "\r\n";
            continue;
        }
        const std::wstring from = ParentOf(change.path);
        size_t number = 0;
        while (number < folders.size() && !SameName(folders[number], from)) {
            ++number;
        }
        if (number == folders.size()) {
            folders.push_back(from);
        }
        const std::wstring sub = std::to_wstring(number + 1) + L"\\";
        CreateDirectoryW((folder + sub).c_str(), nullptr);
        const std::wstring copy = folder + sub + FileName(change.path);
        if (!CopyFileW(change.path.c_str(), copy.c_str(), FALSE)) {
            error = "cannot copy " + Narrow(change.path) + " to " + Narrow(copy);
            return false;
        }
        note +=
            "  copy " + Narrow(sub + FileName(change.path)) + " to " + Narrow(change.path) + "\r\n";
    }
    return !any || WriteBytes(folder + L"RESTORE.txt", note, error);
}

} // namespace

std::wstring RegeditText(const RegistrySnapshot& keys) {
    std::wstring text = kRegeditHeader;
    for (const RegistryKey& key : keys) {
        text += KeyBlock(key);
    }
    return text;
}

bool WriteBackup(const std::wstring& file, const RegistrySnapshot& before,
                 const std::vector<Edit>& changes, std::string& error) {
    const std::wstring text = RegistryText(before, changes);
    std::string bytes = "\xFF\xFE"; // UTF-16LE, as reg export writes it
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return WriteBytes(file, bytes, error) && WriteFileCopies(file, changes, error);
}

} // namespace cordctl
