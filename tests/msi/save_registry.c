/* save_registry.exe MACHINE.reg USER.reg: HKLM\SOFTWARE and HKCU\Software as RegSaveKeyW writes
   them (under Wine, the wineserver's own text form, in a tenth of a second, where reg export
   takes seconds). Under WoW64 the 64-bit view, which holds the 32-bit one below Wow6432Node.
   Exit 0 when both were written. */
#include <windows.h>
#include <stdio.h>

static int save(HKEY root, const wchar_t *path, const wchar_t *file)
{
    HKEY key;
    LONG result = RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (result == ERROR_SUCCESS) {
        DeleteFileW(file);
        result = RegSaveKeyW(key, file, NULL);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS)
        fprintf(stderr, "save_registry: %ls: error %ld\n", path, result);
    return result == ERROR_SUCCESS;
}

int wmain(int argc, wchar_t **argv)
{
    HANDLE token;
    TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (argc != 3)
        return 2;
    /* RegSaveKey needs the backup privilege, held by administrators but not enabled. */
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        if (LookupPrivilegeValueW(NULL, L"SeBackupPrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
        CloseHandle(token);
    }
    return save(HKEY_LOCAL_MACHINE, L"SOFTWARE", argv[1]) &&
                   save(HKEY_CURRENT_USER, L"Software", argv[2])
               ? 0
               : 1;
}
