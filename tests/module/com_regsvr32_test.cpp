// Wine's regsvr32 as a real client of the registration entry points. It runs in a process of its
// own, so it writes the prefix's real registry: every registration here is undone in the test.
#include "module/com_fixtures.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace comtest;
using namespace testsupport;

namespace {

// regsvr32's exit codes: 0 when the entry point answered success, 5 when it answered failure.
constexpr DWORD kRegsvr32Succeeded = 0;
constexpr DWORD kRegsvr32EntryFailed = 5;

// Runs "regsvr32 <arguments> "<dll>"" from the system folder and answers its exit code.
DWORD RunRegsvr32(const std::string& arguments, const std::string& dll) {
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_NE(length, 0u);
    std::string commandLine =
        "\"" + std::string(system) + "\\regsvr32.exe\" " + arguments + " \"" + dll + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot run " << commandLine << ": " << GetLastError();
        return 0xFFFFFFFF;
    }
    CloseHandle(process.hThread);
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        ADD_FAILURE() << commandLine << " did not finish";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return code;
}

std::string Lower(std::string text) {
    CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Takes the test type library's registration out of the real registry, whatever happened.
struct RealRegistrationCleanup {
    ~RealRegistrationCleanup() { DeleteTree(HKEY_CLASSES_ROOT, TypeLibKey(kComTest).c_str()); }
};

TEST(Regsvr32, BuiltLibraryWithoutTypeLibraryFailsToRegisterAndUnregisters) {
    const std::string dll = BinFile("cordreg.dll");
    EXPECT_EQ(RunRegsvr32("/s", dll), kRegsvr32EntryFailed);
    EXPECT_EQ(RunRegsvr32("/u /s", dll), kRegsvr32Succeeded);
}

TEST(Regsvr32, CopyWithTypeLibraryRegistersAndUnregisters) {
    RealRegistrationCleanup cleanup;
    DeleteTree(HKEY_CLASSES_ROOT, TypeLibKey(kComTest).c_str());
    TempDir folder;
    ASSERT_TRUE(CopyBinFile("cordreg.dll", folder.path() + "cordreg.dll"));
    ASSERT_TRUE(CopyBinFile(kComTest.file, folder.path() + "cordreg.tlb"));
    const std::string dll = folder.path() + "cordreg.dll";

    ASSERT_EQ(RunRegsvr32("/s", dll), kRegsvr32Succeeded);
    EXPECT_EQ(Lower(ReadString(HKEY_CLASSES_ROOT, Win32PathKey(kComTest).c_str(), nullptr)),
              Lower(folder.path() + "cordreg.tlb"));
    EXPECT_EQ(Lower(ReadString(HKEY_CLASSES_ROOT, HelpDirKey(kComTest).c_str(), nullptr)),
              Lower(folder.path()));

    EXPECT_EQ(RunRegsvr32("/u /s", dll), kRegsvr32Succeeded);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(kComTest).c_str()));
    // Unregistering what is no longer registered still succeeds.
    EXPECT_EQ(RunRegsvr32("/u /s", dll), kRegsvr32Succeeded);

    // The same copy once its type library is gone: registration fails, nothing is written.
    ASSERT_TRUE(DeleteFileA((folder.path() + "cordreg.tlb").c_str()));
    EXPECT_EQ(RunRegsvr32("/s", dll), kRegsvr32EntryFailed);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(kComTest).c_str()));
    EXPECT_EQ(RunRegsvr32("/u /s", dll), kRegsvr32Succeeded);
}

} // namespace
