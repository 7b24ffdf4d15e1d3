// The library's COM self-registration entry points, over its own module record.
#include "module/com_server.h"

#include "cordreg.h"

namespace cordreg {
namespace {

// No exception leaves an entry point: the object table's functions are foreign code to COM.
template <typename Body> HRESULT Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace
} // namespace cordreg

// Declared in cordreg.h as the SDK declares them (C linkage, stdcall); the .def file names the
// stdcall symbols. A C caller may pass null for the class or interface id; the checks for that
// sit in the machinery, which is compiled apart.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return cordreg::Guarded([] { return cordreg::CanUnloadModule(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    return cordreg::Guarded(
        [&] { return cordreg::GetTableClassObject(cordreg::g_moduleRecord, &classId, &iid, out); });
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    return cordreg::Guarded([] { return cordreg::RegisterTableClasses(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return cordreg::Guarded(
        [] { return cordreg::UnregisterTableClasses(cordreg::g_moduleRecord); });
}
