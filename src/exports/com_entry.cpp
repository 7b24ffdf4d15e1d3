// The library's COM self-registration entry points, over its own module record.
#include "common/result.h"
#include "module/com_server.h"
#include "change/change.h"

#include "cordreg.h"

// Declared in cordreg.h as the SDK declares them (C linkage, stdcall); the .def file names the
// stdcall symbols. A C caller may pass null for the class or interface id; the checks for that
// sit in the machinery, which is compiled apart. The object table's functions are foreign code
// to COM: whatever they raise ends here as E_FAIL.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return cordreg::GuardBoundary<HRESULT>(
        E_FAIL, [] { return cordreg::CanUnloadModule(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    return cordreg::GuardBoundary<HRESULT>(E_FAIL, [&] {
        return cordreg::GetTableClassObject(cordreg::g_moduleRecord, &classId, &iid, out);
    });
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    // One change: what a failed registration wrote is undone.
    return cordreg::change::RunChangeHr(
        [] { return cordreg::RegisterTableClasses(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return cordreg::change::RunChangeHr(
        [] { return cordreg::UnregisterTableClasses(cordreg::g_moduleRecord); });
}
