// How the C++ runtime linked into cordreg.dll reports a misuse of a standard container: a size
// past max_size, a position past the end, a string made from a null pointer.
//
// libstdc++ throws std::length_error, std::out_of_range and std::logic_error from functexcept.o,
// whose constructors keep their text in a copy-on-write string: the link then takes that string's
// every member, the copy-on-write exception classes and std::random_device (which that string's
// instantiation names), about 25 KB of the stripped DLL for throws that only a fault of the
// library itself could reach. These definitions take the runtime's place in the link (a runtime
// member that needed another of functexcept.o's would clash with them at link time). They throw
// one small type instead, derived from std::exception and not from std::bad_alloc: the library
// catches std::bad_alloc and (...) only, so each fault takes the path it took before, and at an
// entry point it becomes the entry's failure value as every exception does.
#include <exception>
#include <new>
#include <typeinfo>

namespace cordreg {
namespace {

class ContainerMisuse final : public std::exception {
public:
    // what is the runtime's own text, a literal.
    explicit ContainerMisuse(const char* what) noexcept : what_(what) {}
    const char* what() const noexcept override { return what_; }

private:
    const char* what_;
};

} // namespace
} // namespace cordreg

namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}
void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
void __throw_bad_cast() {
    throw bad_cast();
}
void __throw_length_error(const char* what) {
    throw cordreg::ContainerMisuse(what);
}
void __throw_logic_error(const char* what) {
    throw cordreg::ContainerMisuse(what);
}
// The text is the runtime's format, kept unformatted.
void __throw_out_of_range_fmt(const char* what, ...) {
    throw cordreg::ContainerMisuse(what);
}

} // namespace std
