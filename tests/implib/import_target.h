/* import_target.h: where a call through an import lands, for the import library tests. */
#ifndef IMPORT_TARGET_H
#define IMPORT_TARGET_H

#include <windows.h>

/* A linked address may be the import thunk, a "jmp dword ptr [slot]" (FF 25) whose slot the
   loader filled with the export's address. */
static FARPROC ImportTarget(FARPROC linked) {
    const BYTE* code = (const BYTE*)linked;
    if (code[0] == 0xFF && code[1] == 0x25) {
        return **(FARPROC* const*)(code + 2);
    }
    return linked;
}

#endif
