// save_trees.exe FOLDER TREE...: each TREE as RegSaveKeyW writes it, into FOLDER\<i>.reg for the
// i-th (from 0), in one process. Under Wine the file is the wineserver's own text form, written by
// the server in one request: a tenth of a second for a whole root, where reg export takes seconds
// a tree. TREE: a root (HKLM, HKCU, HKCR...), optionally followed by \PATH, opened in this 32-bit
// program's view as reg.exe's export opens it; "64:" before it opens the 64-bit view
// (KEY_WOW64_64KEY). A tree that is not there writes no file. Exit 0, or 1 with a message when a
// tree cannot be saved.
#include "common/owner.h"
#include "registry/key_holder.h"
#include "registry/predefined_roots.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The root a tree's first level names, from the registry floor's table of roots (ASCII only, so
// no code page can turn another name into one).
HKEY RootOf(const std::wstring& name) {
    std::string ascii;
    for (const wchar_t c : name) {
        if (c == L'\0' || c >= 0x80) {
            return nullptr;
        }
        ascii += static_cast<char>(c);
    }
    return cordreg::FindPredefinedRoot(ascii.c_str());
}

bool Save(std::wstring tree, const std::wstring& file) {
    REGSAM view = 0;
    if (tree.compare(0, 3, L"64:") == 0) {
        view = KEY_WOW64_64KEY;
        tree.erase(0, 3);
    }
    const size_t slash = tree.find(L'\\');
    const HKEY root = RootOf(tree.substr(0, slash));
    if (root == nullptr) {
        std::fprintf(stderr, "save_trees: %ls: no such root\n", tree.c_str());
        return false;
    }
    cordreg::KeyHolder key;
    LONG result = key.Open(root, slash == std::wstring::npos ? L"" : tree.c_str() + slash + 1,
                           KEY_READ | view);
    if (result == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (result == ERROR_SUCCESS) {
        result = RegSaveKeyW(key.Get(), file.c_str(), nullptr);
    }
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "save_trees: %ls: error %ld\n", tree.c_str(), result);
    }
    return result == ERROR_SUCCESS;
}

// RegSaveKey needs the backup privilege, which administrators hold but have not enabled.
void EnableBackupPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return;
    }
    const cordreg::UniqueKernelObject owned(token);
    TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(owned.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_trees FOLDER TREE...\n");
        return 2;
    }
    EnableBackupPrivilege();
    bool saved = true;
    for (int i = 2; i < argc; ++i) {
        const std::wstring file = std::wstring(argv[1]) + L"\\" + std::to_wstring(i - 2) + L".reg";
        DeleteFileW(file.c_str()); // RegSaveKey writes no file that exists
        saved = Save(argv[i], file) && saved;
    }
    return saved ? 0 : 1;
}
