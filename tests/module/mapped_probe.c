/* mapped_probe.exe LIBRARY [EXPORT [unload]]: loads LIBRARY (and calls its EXPORT, which takes no
 * arguments, when named; then unloads LIBRARY again when asked) in a process that imports kernel32
 * and the C runtime alone, and exits with a bit for each system library that is mapped afterwards:
 * 1 user32, 2 gdi32, 4 ole32, 8 oleaut32; 64 when the library cannot be loaded or lacks the
 * export. */
#include <windows.h>

int main(int argc, char** argv) {
    static const char* const libraries[] = {"user32.dll", "gdi32.dll", "ole32.dll", "oleaut32.dll"};
    HMODULE module;
    int mapped = 0;
    int i;
    if (argc < 2 || (module = LoadLibraryA(argv[1])) == NULL) {
        return 64;
    }
    if (argc > 2) {
        int(__cdecl * call)(void) = (int(__cdecl*)(void))(void*)GetProcAddress(module, argv[2]);
        if (call == NULL) {
            return 64;
        }
        call();
        if (argc > 3 && lstrcmpiA(argv[3], "unload") == 0 && !FreeLibrary(module)) {
            return 64;
        }
    }
    for (i = 0; i < 4; ++i) {
        if (GetModuleHandleA(libraries[i]) != NULL) {
            mapped |= 1 << i;
        }
    }
    return mapped;
}
