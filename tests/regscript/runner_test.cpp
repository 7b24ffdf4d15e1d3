// RunRegistryScript and RunScriptResource over the test library's "REGISTRY" resources, with the
// library copied into a folder whose name holds a single quote.
#include "common/text.h"
#include "regscript/regscript.h"
#include "regscript/script_engine_internal.h"
#include "script_test_support.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cordreg;
using namespace regscripttest;
using testsupport::HandleAudit;
using testsupport::HandleKind;
using testsupport::ReadString;
using testsupport::RegistrySandbox;

namespace {

constexpr UINT kScriptWithZero = 1;    // Runner: Path = %MODULE%, Version = %VERSION%
constexpr UINT kScriptWithoutZero = 2; // Runner2 = %Module% (the default value)
constexpr UINT kEmptyScript = 3;
constexpr UINT kFailingScript = 4;    // Partial, then a key name with a backslash
constexpr UINT kExecutableScript = 7; // in this program: Exe: Path = %MODULE%

// The fields not set here stay zero, so the runner gets nothing but the size and the instance.
ModuleRecord RecordFor(HINSTANCE instance) {
    ModuleRecord record{};
    record.size = kModuleRecordSize;
    record.moduleInstance = instance;
    return record;
}

// The list is passed without a count, so the pair of nulls marks its end. The Module entry is a
// decoy: if it ever replaced the built-in one, the Path checks would read this text instead of the
// library's path.
const ReplacementEntry kEntries[] = {
    {L"VERSION", L"1.4.1"},
    {L"Module", L"not the built-in one"},
    {nullptr, nullptr},
};

// The test library, copied into a folder named it's, loaded, and described by a module record.
class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Joined without a separator, so path() has to end in one for the file to land inside the
        // folder.
        path_ = folder_.path() + "lib.dll";
        ASSERT_TRUE(CopyFileA((testsupport::ProgramFolder() + "regscript_testdll.dll").c_str(),
                              path_.c_str(), FALSE))
            << GetLastError();
        library_ = LoadLibraryA(path_.c_str());
        ASSERT_NE(library_, nullptr) << GetLastError();
        record_ = RecordFor(library_);
        char loaded[MAX_PATH];
        // The expected path is taken from the loader, since its spelling may differ from path_. If
        // the call fails, its length of 0 leaves the string empty and the next check stops the
        // test.
        loadedPath_.assign(loaded, GetModuleFileNameA(library_, loaded, MAX_PATH));
        // Without a quote in the path, the quoting test would pass without testing anything.
        ASSERT_NE(loadedPath_.find('\''), std::string::npos) << loadedPath_;
    }
    // GoogleTest calls this even after a failed SetUp, hence the null check. The library must be
    // unloaded here, before the members are destroyed, because Windows does not delete the file of
    // a loaded module and the temporary folder could not be removed.
    void TearDown() override {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }

    // Runs through the audited runner: every key and the data-file module must be released.
    HRESULT Run(const ModuleRecord* record, UINT id, BOOL registerMode,
                const ReplacementEntry* entries) {
        HandleAudit audit(GetModuleHandleA(nullptr));
        const HRESULT result = RunRegistryScript(record, id, registerMode, entries);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(audit.Balanced());
        return result;
    }

    testsupport::TempDir folder_{"it's"};
    RegistrySandbox sandbox_;
    std::string path_;
    std::string loadedPath_;
    HMODULE library_ = nullptr;
    ModuleRecord record_{};
};

// A quoted token ends at a single quote, so the path can only come back whole if its quote is
// doubled during replacement: it's goes into the script as it''s and is read back as it's.
TEST_F(ScriptRunnerTest, ModulePathWithAQuoteReadsBackThroughAQuotedToken) {
    ASSERT_EQ(Run(&record_, kScriptWithZero, TRUE, kEntries), S_OK);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Runner", "Path"), loadedPath_)
        << "the built-in Module entry comes first and wins";
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Runner", "Version"), "1.4.1");
    ASSERT_EQ(Run(&record_, kScriptWithZero, FALSE, kEntries), S_OK);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "");
}

// Only the low 16 bits of an id choose the resource: 0x10002 and 0xABCD0002 both select script 2.
TEST_F(ScriptRunnerTest, ResourceWithoutZeroAndIdsAbove65535) {
    for (const UINT id :
         {kScriptWithoutZero, kScriptWithoutZero + 0x10000u, kScriptWithoutZero + 0xABCD0000u}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(Run(&record_, id, TRUE, nullptr), S_OK);
        // A null value name reads the default value of the key.
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Runner2", nullptr), loadedPath_);
        // Unregistering in each round leaves the key empty for the next id; otherwise a value left
        // from the round before could satisfy the check.
        ASSERT_EQ(Run(&record_, id, FALSE, nullptr), S_OK);
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "");
    }
}

// One unknown name makes expansion give no text at all, so Runner is not created even though
// %MODULE% could be replaced.
TEST_F(ScriptRunnerTest, NullEntriesGiveOnlyModule) {
    EXPECT_EQ(Run(&record_, kScriptWithZero, TRUE, nullptr), DISP_E_EXCEPTION)
        << "%VERSION% is unknown";
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "");
}

TEST_F(ScriptRunnerTest, Failures) {
    // One audit spans all rows and both modes, which is why the loop calls RunRegistryScript
    // directly instead of Run.
    HandleAudit audit(GetModuleHandleA(nullptr));
    // kernel32.dll is a loaded module without "REGISTRY" resources, so the missing type can be
    // told apart from a missing id in the test library. GetModuleHandleA adds no reference, so
    // there is nothing to free.
    const ModuleRecord foreign = RecordFor(GetModuleHandleA("kernel32.dll"));
    const ModuleRecord bogus = RecordFor(reinterpret_cast<HINSTANCE>(0x12340000));
    // The id 0x10000 is cut to its low 16 bits and so asks for resource 0. The empty script is the
    // one row that succeeds: it has nothing to do and must leave the registry as untouched as the
    // failures do.
    const struct {
        const char* what;
        const ModuleRecord* record;
        UINT id;
        HRESULT result;
    } kCases[] = {
        {"missing id", &record_, 99, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"missing id 0", &record_, 0x10000, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"module without scripts", &foreign, 1, HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)},
        {"module handle that names no module", &bogus, 1, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"no record", nullptr, 1, E_INVALIDARG},
        {"empty script", &record_, kEmptyScript, S_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const BOOL mode : {TRUE, FALSE}) {
            EXPECT_EQ(RunRegistryScript(c.record, c.id, mode, kEntries), c.result);
        }
    }
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "") << "the registry is not touched";
}

// Partial is written before the bad key name stops the script. The caller must get the error of
// that first pass, not the outcome of the pass that cleans up after it.
TEST_F(ScriptRunnerTest, InterpreterFailureIsReturnedAfterTheRecoveryPass) {
    EXPECT_EQ(Run(&record_, kFailingScript, TRUE, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "") << "the recovery pass removed Partial again";
}

TEST_F(ScriptRunnerTest, MissingLibraryFileGivesTheLoaderError) {
    ReplacementMap map;
    const std::wstring missing = L"C:\\no such folder\\lib.dll";
    HandleAudit audit(GetModuleHandleA(nullptr));
    const HRESULT result = RunScriptResource(map, missing.c_str(), 1, L"REGISTRY", TRUE);
    EXPECT_TRUE(FAILED(result));
    // Only the facility is checked, so it does not matter which Win32 error the loader picks for
    // the missing path.
    EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_WIN32) << std::hex << result;
    EXPECT_TRUE(audit.Balanced());
}

// A copy of the test library at a path longer than 260 bytes, reached with the \\?\ prefix of the
// wide file functions; removed again with them.
class LongPathLibrary {
public:
    // A constructor cannot use ASSERT, so each failed step is recorded and ends it early with
    // module_ still null, which the test checks. The object still counts as constructed, so the
    // destructor removes whatever was created.
    LongPathLibrary() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its result with a backslash, so the folder name follows directly. The
        // process id keeps runs at the same time apart.
        std::wstring folder = std::wstring(L"\\\\?\\") + temp + L"cordreg-long-" +
                              std::to_wstring(GetCurrentProcessId());
        // CreateDirectoryW makes one level at a time, and each round adds 41 characters. A first
        // folder of 60 characters grows to 101, 142, 183, 224, 265 and then 306, where the loop
        // stops.
        for (;;) {
            if (!CreateDirectoryW(folder.c_str(), nullptr)) {
                ADD_FAILURE() << "cannot create a folder: " << GetLastError();
                return;
            }
            folders_.push_back(folder);
            // The size includes the four characters of the prefix. At the smallest passing size,
            // 281, the folder has 277 without it, and "\lib.dll" brings the file to 285.
            if (folder.size() > 280) { // the library's path passes 260 characters
                break;
            }
            folder += L"\\" + std::wstring(40, L'd');
        }
        file_ = folders_.back() + L"\\lib.dll";
        const std::wstring source = std::wstring(L"\\\\?\\") +
                                    cordreg::Widen(testsupport::ProgramFolder().c_str()) +
                                    L"regscript_testdll.dll";
        if (!CopyFileW(source.c_str(), file_.c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy the test library: " << GetLastError();
            return;
        }
        module_ = LoadLibraryW(file_.c_str());
        EXPECT_NE(module_, nullptr) << GetLastError();
    }
    // The order matters: a loaded library cannot be deleted, and RemoveDirectoryW takes only empty
    // folders, so the module goes first, then the file, then the folders from the deepest up.
    ~LongPathLibrary() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
        DeleteFileW(file_.c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            RemoveDirectoryW(folder->c_str());
        }
    }
    // Null if any step of the constructor failed. The object keeps ownership and frees the module
    // itself.
    HMODULE module() const { return module_; }

private:
    // Parents come before their children, which the reversed loop in the destructor relies on.
    std::vector<std::wstring> folders_;
    std::wstring file_;
    HMODULE module_ = nullptr;
};

TEST(ScriptRunnerLongPathTest, ModulePathLongerThanItsBufferLoadsNothing) {
    LongPathLibrary library;
    ASSERT_NE(library.module(), nullptr);
    RegistrySandbox sandbox;
    const ModuleRecord record = RecordFor(library.module());
    // Started after the library is loaded, so that load is not counted in the number of modules
    // opened below.
    HandleAudit audit(GetModuleHandleA(nullptr));
    EXPECT_EQ(RunRegistryScript(&record, kScriptWithoutZero, TRUE, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(audit.Opened(HandleKind::Module), 0) << "the library is not loaded as a data file";
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), "");
}

TEST(ScriptRunnerExecutableTest, ExecutableGetsItsShortPath) {
    char full[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, full, MAX_PATH), 0u);
    char shortPath[MAX_PATH];
    const DWORD shortLength = GetShortPathNameA(full, shortPath, MAX_PATH);
    ASSERT_GT(shortLength, 0u);
    // When the buffer is too small, GetShortPathNameA returns the size it needs instead of failing
    // with 0, so both bounds have to be checked.
    ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
    // If both forms were equal, the check on Path could not tell whether the runner had shortened
    // it.
    EXPECT_STRNE(full, shortPath) << "the build path has long names";
    // A null instance and the program's own handle both stand for the executable and must give the
    // same path.
    for (const HINSTANCE instance : {static_cast<HINSTANCE>(nullptr), GetModuleHandleA(nullptr)}) {
        SCOPED_TRACE(instance == nullptr ? "null instance" : "the executable's instance");
        // A new sandbox for each round, so the second cannot pass on the value written by the
        // first.
        RegistrySandbox sandbox;
        const ModuleRecord record = RecordFor(instance);
        HandleAudit audit(GetModuleHandleA(nullptr));
        ASSERT_EQ(RunRegistryScript(&record, kExecutableScript, TRUE, nullptr), S_OK);
        EXPECT_TRUE(audit.Balanced());
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Exe", "Path"), shortPath);
    }
}

} // namespace
