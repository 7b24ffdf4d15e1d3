// The terminate handler of the C++ runtime linked into cordreg.dll.
//
// libstdc++'s default handler, __gnu_cxx::__verbose_terminate_handler, spells the exception's type
// out through the runtime's demangler, which with the formatted printing it needs is about 70 KB
// of the stripped DLL. No exception of the library's crosses an entry point, so the runtime
// terminates only on a fault of the library itself (an exception leaving a destructor or a
// noexcept function). This definition takes the default's place in the link (the runtime's
// start-up value of the handler names it): it ends the process as the default does, with abort
// after one line on stderr, and names the type as the compiler does (PluginException is
// "N7cordreg15PluginExceptionE") instead of demangled.
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        std::fputs("terminate called without an active exception\n", stderr);
    } else {
        std::fputs("terminate called after throwing an instance of '", stderr);
        std::fputs(type->name(), stderr);
        std::fputs("'\n", stderr);
    }
    std::abort();
}

} // namespace __gnu_cxx
