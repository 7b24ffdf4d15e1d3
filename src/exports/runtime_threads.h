// Releases what the C++ runtime linked into cordreg.dll holds, when FreeLibrary unloads it.
#pragma once

namespace cordreg {

// From DllMain on DLL_PROCESS_DETACH when FreeLibrary unloads the DLL (lpReserved null), never
// at process exit, where other threads may have been stopped inside the runtime.
void ReleaseRuntimeOnUnload();

} // namespace cordreg
