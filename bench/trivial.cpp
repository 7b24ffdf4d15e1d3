// A trivial DLL with the same static C++ runtime as cordreg.dll (a string and an exception pull
// it in): the floor that loading cordreg.dll is compared with.
#include <windows.h>

#include <stdexcept>
#include <string>

extern "C" __declspec(dllexport) int __cdecl TrivialLength(const char* text) {
    try {
        const std::string copy(text);
        if (copy.empty()) {
            throw std::invalid_argument("empty");
        }
        return static_cast<int>(copy.size());
    } catch (const std::exception&) {
        return 0;
    }
}
