// runtime_probe.dll: a DLL on cordreg.dll's runtime linkage and thread support whose export throws
// and catches, so that a load/unload test exercises the exception pool and emulated TLS.
#include "runtime_threads.h"

#include <windows.h>

#include <stdexcept>
#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        cordreg::ReleaseRuntimeOnUnload();
    }
    return TRUE;
}

// 1 when the exception thrown came back with its text.
extern "C" __declspec(dllexport) int __cdecl ThrowAndCatch(int seed) {
    try {
        throw std::runtime_error(std::string(static_cast<size_t>(40 + seed % 40), 'x'));
    } catch (const std::exception& error) {
        return std::string(error.what()).size() == static_cast<size_t>(40 + seed % 40) ? 1 : 0;
    }
}
