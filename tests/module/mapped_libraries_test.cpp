// What loading the built library maps into a process: kernel32, advapi32 and version are enough
// to load it and to run the exports that need no COM; ole32 and oleaut32 come with the first
// operation that uses them and go with the library.
#include "support/loaded_module.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

enum Mapped { kUser32 = 1, kGdi32 = 2, kOle32 = 4, kOleAut32 = 8, kNotLoaded = 64 };

// The probe's answer for library (and export), run in a process of its own.
DWORD Probe(const std::string& library, const char* exportName = nullptr,
            bool unload = false) {
    std::string command = "\"" + ProgramFolder() + "mapped_probe.exe\" \"" + library + "\"";
    if (exportName != nullptr) {
        command += std::string(" ") + exportName + (unload ? " unload" : "");
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot run " << command << ": " << GetLastError();
        return kNotLoaded;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kNotLoaded;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(MappedLibraries, ProbeSeesWhatALibraryBringsIn) {
    EXPECT_EQ(Probe("user32.dll") & (kUser32 | kGdi32), DWORD{kUser32 | kGdi32});
    EXPECT_EQ(Probe("oleaut32.dll") & (kOle32 | kOleAut32), DWORD{kOle32 | kOleAut32});
}

TEST(MappedLibraries, LoadingMapsNeitherUser32NorCom) {
    EXPECT_EQ(Probe(ProgramFolder() + "cordreg.dll"), 0u);
}

// The Netscape 6 query reads the registry and the plug-in folders alone.
TEST(MappedLibraries, QueryMapsNeitherUser32NorCom) {
    EXPECT_EQ(Probe(ProgramFolder() + "cordreg.dll", "IsJava2Netscape6Default"), 0u);
}

// Self-registration without a type library changes nothing but needs both: they stay for the
// next operation (loading them costs more than a whole Make) and go when the library is unloaded.
// Wine's ole32 brings user32, which stays once loaded; only the two are looked at.
TEST(MappedLibraries, ComStaysUntilTheLibraryIsUnloaded) {
    const std::string library = ProgramFolder() + "cordreg.dll";
    constexpr DWORD kCom = kOle32 | kOleAut32;
    EXPECT_EQ(Probe(library, "DllRegisterServer") & kCom, kCom);
    EXPECT_EQ(Probe(library, "DllRegisterServer", true) & kCom, 0u);
}

} // namespace
