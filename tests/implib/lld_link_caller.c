/* A caller linked by lld-link, the Microsoft-style linker, against cordreg.lib and a kernel32.lib
   made from kernel32.def: no C runtime, so nothing but the two import libraries resolves its
   imports. Checks that every declaration of cordreg.h binds to its export, then makes and unmakes
   Internet Explorer through the imports. Prints "lld-link caller passed" on success. */
#include "cordreg.h"
#include "import_target.h"

static void Say(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

struct Row {
    const char* name;
    FARPROC linked;
};

void __cdecl Start(void) {
    const struct Row rows[] = {
        {"DllCanUnloadNow", (FARPROC)DllCanUnloadNow},
        {"DllGetClassObject", (FARPROC)DllGetClassObject},
        {"DllRegisterServer", (FARPROC)DllRegisterServer},
        {"DllUnregisterServer", (FARPROC)DllUnregisterServer},
        {"MakeJava2Netscape6Default", (FARPROC)MakeJava2Netscape6Default},
        {"UnmakeJava2Netscape6Default", (FARPROC)UnmakeJava2Netscape6Default},
        {"MakeJava2IExplorerDefault", (FARPROC)MakeJava2IExplorerDefault},
        {"IsJava2Netscape6Default", (FARPROC)IsJava2Netscape6Default},
        {"UnmakeJava2GeckoDefault", (FARPROC)UnmakeJava2GeckoDefault},
        {"MakeJava2GeckoDefault", (FARPROC)MakeJava2GeckoDefault},
        {"UnmakeJava2IExplorerDefault", (FARPROC)UnmakeJava2IExplorerDefault},
        {"ShowSysTray", (FARPROC)ShowSysTray},
    };
    HMODULE library = GetModuleHandleA("cordreg.dll");
    UINT failed = 0;
    UINT i;
    for (i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        if (library == NULL ||
            GetProcAddress(library, rows[i].name) != ImportTarget(rows[i].linked)) {
            Say("FAIL: not bound to its export: ");
            Say(rows[i].name);
            Say("\n");
            ++failed;
        }
    }
    if (DllCanUnloadNow() != S_OK) {
        Say("FAIL: DllCanUnloadNow\n");
        ++failed;
    }
    if (MakeJava2IExplorerDefault() != 1) {
        Say("FAIL: MakeJava2IExplorerDefault\n");
        ++failed;
    }
    if (UnmakeJava2IExplorerDefault() != 1) {
        Say("FAIL: UnmakeJava2IExplorerDefault\n");
        ++failed;
    }
    Say(failed == 0 ? "lld-link caller passed\n" : "lld-link caller failed\n");
    ExitProcess(failed);
}
