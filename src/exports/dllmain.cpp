// The library's entry point: records the module handle and sets up the module record.
#include "module/module.h"
#include "runtime_threads.h"

#include "change/journal.h"
#include "common/system_library.h"
#include "gecko/gecko.h"

namespace cordreg {
namespace {

// {B62F5910-6528-11D1-9611-0000F81E0D0D}
constexpr GUID kModuleVersionMarker = {
    0xB62F5910, 0x6528, 0x11D1, {0x96, 0x11, 0x00, 0x00, 0xF8, 0x1E, 0x0D, 0x0D}};

// The library registers no class: its table is the end entry alone.
ObjectEntry g_objectTable[] = {{}};

ModuleRecord g_record;

} // namespace
} // namespace cordreg

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    using namespace cordreg;
    g_moduleHandle = instance;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_record.size = kModuleRecordSize;
        g_record.versionMarker = &kModuleVersionMarker;
        g_record.buildNumber = kModuleBuildNumber;
        g_moduleRecord = &g_record;
        ModuleRecord::Attach(&g_record, g_objectTable, instance);
        // A change journal's file records name plug-in files in the folders found here.
        change::SetPluginFolderTest(IsInPluginFolder);
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        ModuleRecord::Detach(&g_record);
        // Unloaded by FreeLibrary: the references kept to ole32 and oleaut32 go back here. Never
        // at process termination, when FreeLibrary must not be called from an entry point.
        if (reserved == nullptr) {
            ReleaseSystemLibraries();
            ReleaseRuntimeOnUnload();
        }
        break;
    default:
        break;
    }
    return TRUE;
}
