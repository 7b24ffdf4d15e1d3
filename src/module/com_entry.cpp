// The library's COM self-registration entry points, over its own module record.
#include "module/com_server.h"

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

// The SDK's declarations, in combaseapi.h and olectl.h, have C linkage: the .def file names the
// stdcall symbols. A C caller may pass null for the class or interface id; the checks for that
// sit in the machinery, which is compiled apart.
extern "C" HRESULT WINAPI DllCanUnloadNow() noexcept {
    return cordreg::Guarded([] { return cordreg::CanUnloadModule(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** out) noexcept {
    return cordreg::Guarded(
        [&] { return cordreg::GetTableClassObject(cordreg::g_moduleRecord, &classId, &iid, out); });
}

extern "C" HRESULT WINAPI DllRegisterServer() noexcept {
    return cordreg::Guarded([] { return cordreg::RegisterTableClasses(cordreg::g_moduleRecord); });
}

extern "C" HRESULT WINAPI DllUnregisterServer() noexcept {
    return cordreg::Guarded(
        [] { return cordreg::UnregisterTableClasses(cordreg::g_moduleRecord); });
}
