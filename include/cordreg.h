/* cordreg.h: the plain exports of cordreg.dll, the browser registration library of the
   Cordane Java plug-in 1.4.1. The browser and tray functions are cdecl and return exactly 1 or 0;
   the COM self-registration entry points are stdcall and return HRESULTs. */
#ifndef CORDREG_H
#define CORDREG_H

/* The release of the library this header belongs to; its version resource says the same. */
#define CORDREG_VERSION_MAJOR 1
#define CORDREG_VERSION_MINOR 4
#define CORDREG_VERSION_PATCH 1

/* Resource scripts include this header for the version numbers alone. */
#ifndef RC_INVOKED

#include <windows.h>
#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CORDREG_API
#define CORDREG_API __declspec(dllimport)
#endif

/* 1: Internet Explorer now runs applets through the plug-in; 0: the change failed. */
CORDREG_API int __cdecl MakeJava2IExplorerDefault(void);
/* 1: Internet Explorer no longer runs applets through the plug-in: its own engine is back, or
   the one the plug-in replaced, or another plug-in's stays; 0: the change failed. */
CORDREG_API int __cdecl UnmakeJava2IExplorerDefault(void);
/* 1: the plug-in's files replaced those in Netscape 6's plug-in folder; 0: a step failed. */
CORDREG_API int __cdecl MakeJava2Netscape6Default(void);
/* 1: this release's plug-in files were removed from Netscape 6; 0: not there, or a step failed. */
CORDREG_API int __cdecl UnmakeJava2Netscape6Default(void);
/* 1: Netscape 6's plug-in folder holds this release's plug-in; 0: it does not. */
CORDREG_API int __cdecl IsJava2Netscape6Default(void);
/* 1: every Gecko plug-in folder found got the plug-in's files (or none was found); 0: one failed.
 */
CORDREG_API int __cdecl MakeJava2GeckoDefault(void);
/* 1: this release's files left every Gecko plug-in folder holding them (or none); 0: one failed. */
CORDREG_API int __cdecl UnmakeJava2GeckoDefault(void);
/* show nonzero shows the tray icon, 0 hides it. 1: the setting was recorded; 0: no settings key,
   or the write failed. */
CORDREG_API int __cdecl ShowSysTray(int show);

/* Undoes a change that a process ended in the middle of (killed, or the machine lost power), as
 * the next changing call would before its own change. 1 when no unfinished change is left; 0 when
 * its journal could not be undone completely (it is kept) or another change held the lock. */
CORDREG_API int __cdecl RecoverUnfinishedChange(void);

/* The COM self-registration entry points, declared exactly as the SDK declares them.
   S_OK: nothing holds the library; S_FALSE: something does. */
STDAPI DllCanUnloadNow(void);
/* S_OK with the class object; CLASS_E_CLASSNOTAVAILABLE: the library serves no such class. */
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
/* S_OK: the type library beside the library was registered; else why it could not be. */
STDAPI DllRegisterServer(void);
/* Always S_OK; removes the registration of the type library beside the library, if any. */
STDAPI DllUnregisterServer(void);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* CORDREG_H */
