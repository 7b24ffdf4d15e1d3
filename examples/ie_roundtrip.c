/* ie_roundtrip.c: a native caller of cordreg.dll. Makes Internet Explorer run applets through the
   Cordane plug-in, checks the registry, then gives Internet Explorer its own applet engine back. */
#include <windows.h>
#include <stdio.h>

#include "cordreg.h"

/* The class Internet Explorer creates for <applet>, and the plug-in's applet control. */
#define IE_APPLET_TREATAS "CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\\TreatAs"
#define PLUGIN_APPLET_CLSID "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}"

/* 1 when Internet Explorer's applet class is redirected to the plug-in's. */
static int AppletRedirectedToPlugin(void) {
    char value[64];
    DWORD size = sizeof(value) - 1;
    HKEY key;
    LONG result;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, IE_APPLET_TREATAS, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0;
    }
    result = RegQueryValueExA(key, NULL, NULL, NULL, (BYTE*)value, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        return 0;
    }
    value[size] = '\0'; /* the registry does not promise a terminating zero */
    return lstrcmpiA(value, PLUGIN_APPLET_CLSID) == 0;
}

int main(void) {
    if (MakeJava2IExplorerDefault() != 1) {
        fprintf(stderr, "MakeJava2IExplorerDefault failed\n");
        return 1;
    }
    if (!AppletRedirectedToPlugin()) {
        fprintf(stderr,
                "MakeJava2IExplorerDefault answered 1 but TreatAs does not name the plug-in\n");
        return 1;
    }
    printf("Internet Explorer runs applets through the Cordane plug-in.\n");

    if (UnmakeJava2IExplorerDefault() != 1) {
        fprintf(stderr, "UnmakeJava2IExplorerDefault failed\n");
        return 1;
    }
    if (AppletRedirectedToPlugin()) {
        fprintf(stderr,
                "UnmakeJava2IExplorerDefault answered 1 but TreatAs still names the plug-in\n");
        return 1;
    }
    printf("Internet Explorer runs applets with its own engine again.\n");
    return 0;
}
