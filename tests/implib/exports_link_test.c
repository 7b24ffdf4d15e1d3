/* Links every declaration of cordreg.h through an import library and checks that each one
   reaches the export of that name and ordinal. Prints "N passed, N failed". */
#include <stdio.h>
#include <string.h>

#include "cordreg.h"

struct Row {
    const char* name;
    WORD ordinal;
    FARPROC linked;
};

/* Where a call through the import lands: a linked address may be the import thunk, a
   "jmp dword ptr [slot]" (FF 25) whose slot the loader filled with the export's address. */
static FARPROC Target(FARPROC linked) {
    const BYTE* code = (const BYTE*)linked;
    if (code[0] == 0xFF && code[1] == 0x25) {
        FARPROC* slot;
        memcpy(&slot, code + 2, sizeof(slot));
        return *slot;
    }
    return linked;
}

int main(void) {
    const struct Row rows[] = {
        {"DllCanUnloadNow", 1, (FARPROC)DllCanUnloadNow},
        {"DllGetClassObject", 2, (FARPROC)DllGetClassObject},
        {"DllRegisterServer", 3, (FARPROC)DllRegisterServer},
        {"DllUnregisterServer", 4, (FARPROC)DllUnregisterServer},
        {"MakeJava2Netscape6Default", 5, (FARPROC)MakeJava2Netscape6Default},
        {"UnmakeJava2Netscape6Default", 6, (FARPROC)UnmakeJava2Netscape6Default},
        {"MakeJava2IExplorerDefault", 7, (FARPROC)MakeJava2IExplorerDefault},
        {"IsJava2Netscape6Default", 8, (FARPROC)IsJava2Netscape6Default},
        {"UnmakeJava2GeckoDefault", 9, (FARPROC)UnmakeJava2GeckoDefault},
        {"MakeJava2GeckoDefault", 10, (FARPROC)MakeJava2GeckoDefault},
        {"UnmakeJava2IExplorerDefault", 11, (FARPROC)UnmakeJava2IExplorerDefault},
        {"ShowSysTray", 12, (FARPROC)ShowSysTray},
    };
    HMODULE library = GetModuleHandleA("cordreg.dll");
    int passed = 0;
    int failed = 0;
    size_t i;
    for (i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        FARPROC byName = GetProcAddress(library, rows[i].name);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(rows[i].ordinal));
        if (byName != NULL && byName == Target(rows[i].linked) && byOrdinal == byName) {
            ++passed;
        } else {
            ++failed;
            printf("FAIL: %s: linked %p, by name %p, by ordinal %u %p\n", rows[i].name,
                   (void*)Target(rows[i].linked), (void*)byName, rows[i].ordinal, (void*)byOrdinal);
        }
    }
    /* A call through the import: the library holds no class objects. */
    if (DllCanUnloadNow() == S_OK) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL: DllCanUnloadNow through the import library\n");
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
