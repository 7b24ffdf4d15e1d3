// Loads the library named on the command line and exits with the microseconds the load took
// (0xFFFFFFFF when it failed): one first load per process.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return -1;
    }
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const HMODULE module = LoadLibraryA(argv[1]);
    QueryPerformanceCounter(&end);
    if (module == nullptr) {
        return -1;
    }
    return static_cast<int>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}
