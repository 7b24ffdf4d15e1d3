/* msi_test_hook.dll: deferred actions of the test package that run after cordmsi's deferred
   action and fail the installation or removal (ERROR_INSTALL_FAILURE), so that the rollback
   runs. What each does to the rollback capture first:
     CordTestFail     nothing;
     CordTestReplace  writes another session's capture in its place;
     CordTestOpen     lets everyone write the capture's folder.
   (An executable's failure would not do: Wine's msiexec then ends with 1627 and runs no
   rollback.) */
#include <windows.h>
#include <msi.h>
#include <aclapi.h>
#include <sddl.h>
#include <strsafe.h>
#include <string.h>

static int find_capture(wchar_t *folder, size_t size)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"C:\\ProgramData\\Cordane 1.4.1 rollback *", &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    return SUCCEEDED(StringCchPrintfW(folder, size, L"C:\\ProgramData\\%ls", found.cFileName));
}

static int replace(wchar_t *folder)
{
    wchar_t path[MAX_PATH];
    if (FAILED(StringCchPrintfW(path, MAX_PATH, L"%ls\\capture.bin", folder)))
        return 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    static char bytes[1 << 22];
    DWORD size = 0;
    ReadFile(file, bytes, sizeof bytes, &size, NULL);
    CloseHandle(file);
    /* The session follows the 8-byte magic as UTF-16 "{GUID}": its first digit changes. */
    if (size < 12)
        return 0;
    bytes[10] = bytes[10] == '0' ? '1' : '0';
    DeleteFileW(path);
    file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int ok = WriteFile(file, bytes, size, &written, NULL) && written == size;
    CloseHandle(file);
    return ok;
}

static int open_to_everyone(wchar_t *folder)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PACL dacl = NULL;
    BOOL present = FALSE, defaulted = FALSE;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", SDDL_REVISION_1,
            &descriptor, NULL))
        return 0;
    DWORD result = ERROR_INVALID_SECURITY_DESCR;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        result = SetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL, dacl,
                                       NULL);
    LocalFree(descriptor); /* on either way out */
    return result == ERROR_SUCCESS;
}

static UINT tamper(int (*change)(wchar_t *folder))
{
    wchar_t folder[MAX_PATH];
    if (!find_capture(folder, MAX_PATH) || !change(folder))
        return ERROR_FUNCTION_FAILED; /* 1627: the test sees that the hook did not work */
    return ERROR_INSTALL_FAILURE;
}

UINT __stdcall CordTestFail(MSIHANDLE handle)
{
    (void)handle;
    return ERROR_INSTALL_FAILURE;
}

UINT __stdcall CordTestReplace(MSIHANDLE handle)
{
    (void)handle;
    return tamper(replace);
}

UINT __stdcall CordTestOpen(MSIHANDLE handle)
{
    (void)handle;
    return tamper(open_to_everyone);
}
