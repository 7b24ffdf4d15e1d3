/* Links every declaration of cordreg.h through an import library and checks that each one
   reaches the export of that name and ordinal. Prints "N passed, N failed". */
#include <stdio.h>

#include "cordreg.h"
#include "import_target.h"

/* Each row pairs an export's name and ordinal with the address the linker bound for it. The main
   loop follows that address through any import thunk and compares it with what GetProcAddress
   finds by name and by ordinal. One real call through the import comes after the table, and both
   kinds of check feed the same two counters, which decide the exit code. */
struct Row {
    const char* name;
    WORD ordinal;
    FARPROC linked;
};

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
    /* This only looks up a library that is already loaded and takes no reference: the imports in
       the table made the loader map cordreg.dll before main ran. */
    HMODULE library = GetModuleHandleA("cordreg.dll");
    int passed = 0;
    int failed = 0;
    size_t i;
    for (i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        FARPROC byName = GetProcAddress(library, rows[i].name);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(rows[i].ordinal));
        /* Two failed look-ups would both be null and so equal each other, hence the separate null
           test before the linked target and the ordinal are compared. */
        if (byName != NULL && byName == ImportTarget(rows[i].linked) && byOrdinal == byName) {
            ++passed;
        } else {
            ++failed;
            printf("FAIL: %s: linked %p, by name %p, by ordinal %u %p\n", rows[i].name,
                   (void*)ImportTarget(rows[i].linked), (void*)byName, rows[i].ordinal,
                   (void*)byOrdinal);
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
