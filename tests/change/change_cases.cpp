// The start states of the all-or-nothing tests.
#include "change/change_cases.h"

#include "change/journal.h"

#include "support/loaded_module.h"
#include "support/machine_image.h"
#include "support/registry_paths.h"
#include "support/start_states.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace changetest {
namespace {

// The local LoadedModule serves this one call; the case under test makes its own load later, in
// CaseLibrary.
int CallPlain(const char* name) {
    LoadedModule library;
    return library.Call(name);
}

// A failed ASSERT_EQ returns from this helper only, so the row that called it goes on arranging.
void Made(Machine&) {
    ASSERT_EQ(CallPlain("MakeJava2IExplorerDefault"), 1);
}

// One of the registry's start states (support/start_states.h).
void State(const char* name) {
    Arrange(FindStartState(name));
}

// Netscape 6 installed with an older release's files in its plug-in folder.
void Netscape6Older(Machine& machine) {
    machine.AddRuntime();
    // Folder returns the path with a trailing backslash and accepts levels that exist, so the next
    // line can ask for a subfolder of the same install.
    const std::string install = machine.Folder("Netscape 6");
    PutOldRelease(machine.Folder("Netscape 6\\plugins"));
    SetNetscape6(install);
}

// The export itself makes this state over the older release, so the case starts from what a real
// earlier call leaves.
void Netscape6Current(Machine& machine) {
    Netscape6Older(machine);
    ASSERT_EQ(CallPlain("MakeJava2Netscape6Default"), 1);
}

void Netscape6FileInUse(Machine& machine) {
    // The make has to come first: with the file already held, this arranging call would itself
    // meet the file in use.
    Netscape6Current(machine);
    machine.HoldOpen(machine.Folder("Netscape 6\\plugins") + "NPKVA32.dll");
}

// Two Gecko browsers with an older release; the second folder is marked read-only.
void TwoGeckoFolders(Machine& machine) {
    machine.AddRuntime();
    const std::string first = machine.Folder("gecko one\\plugins");
    const std::string second = machine.Folder("gecko two\\plugins");
    PutOldRelease(first);
    PutOldRelease(second);
    // On a folder, Windows does not take this attribute as a bar to creating or replacing files
    // inside it.
    SetFileAttributesA(second.c_str(), FILE_ATTRIBUTE_READONLY);
    // The substr drops the trailing backslash that Folder appends, so the browser is entered with
    // a path ending in "plugins".
    AddGeckoBrowser("One", first.substr(0, first.size() - 1));
    AddGeckoBrowser("Two", second.substr(0, second.size() - 1));
}

void GeckoFolderMissing(Machine& machine) {
    TwoGeckoFolders(machine);
    // Folder("") gives the temporary root and creates nothing, so this path is named to the
    // library but does not exist on disk.
    AddGeckoBrowser("Ghost", machine.Folder("") + "ghost\\plugins");
}

void TwoGeckoFoldersMade(Machine& machine) {
    TwoGeckoFolders(machine);
    ASSERT_EQ(CallPlain("MakeJava2GeckoDefault"), 1);
}

void Nothing(Machine&) {}

} // namespace

Machine::Machine() = default;

// Held files must be closed before the folders go, because a file open without delete sharing
// cannot be deleted. Reverse member order would also destroy held_ first; the explicit clear keeps
// that true if the members are reordered.
Machine::~Machine() {
    held_.clear();
}

// The runtime section appears only after AddRuntime, so both images of a comparison must be taken
// once arranging is done.
std::string Machine::Image() const {
    std::string image = RegistryImage() + "--- folders\n" + FolderImage(temp_.path());
    if (runtime_ != nullptr) {
        image += "--- runtime\n" + FolderImage(runtime_->home());
    }
    return image;
}

std::string Machine::Folder(const std::string& name) {
    if (name.empty()) {
        return temp_.path();
    }
    // Every level, each created unless it is there.
    const std::string folder = temp_.path() + name + "\\";
    // The search starts behind the root, so the root itself is not created. For root "T\" and name
    // "Netscape 6\plugins" the levels are "T\Netscape 6", then "T\Netscape 6\plugins"; the final
    // backslash makes the last level count too.
    for (size_t end = temp_.path().size();
         (end = folder.find('\\', end + 1)) != std::string::npos;) {
        const std::string level = folder.substr(0, end);
        if (!CreateDirectoryA(level.c_str(), nullptr)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << level;
        }
    }
    return folder;
}

void Machine::AddRuntime() {
    // From here on Image covers the runtime's home as well, so a change the library makes there
    // shows up as a difference.
    runtime_ = std::make_unique<Runtime>();
}

void Machine::HoldOpen(const std::string& path) {
    held_.push_back(std::make_unique<FileInUse>(path));
}

const std::vector<ChangeCase>& ChangeCases() {
    // The index of a row is the test parameter in the suites that run every case, so a new row
    // becomes a test in each. The query test takes the last row for UnmakeJava2Netscape6Default
    // and needs a state there in which IsJava2Netscape6Default answers 1.
    static const std::vector<ChangeCase> cases = {
        {"MakeJava2IExplorerDefault", "fresh machine", Entry::Plain, Nothing},
        {"MakeJava2IExplorerDefault", "runtime key holds JavaHome", Entry::Plain,
         [](Machine&) { State("runtime key holds JavaHome"); }},
        {"MakeJava2IExplorerDefault", "console on", Entry::Plain,
         [](Machine&) { State("console on"); }},
        {"MakeJava2IExplorerDefault", "foreign TreatAs", Entry::Plain,
         [](Machine&) { State("foreign TreatAs"); }},
        {"MakeJava2IExplorerDefault", "user's own values", Entry::Plain,
         [](Machine&) { State("user's own values"); }},
        {"MakeJava2IExplorerDefault", "already made", Entry::Plain,
         [](Machine& m) {
             // The registry state goes in before the make, so the make works on top of it and the
             // export under test then meets its own earlier result.
             State("console on");
             Made(m);
         }},
        {"UnmakeJava2IExplorerDefault", "made with the console on", Entry::Plain,
         [](Machine& m) {
             State("console on");
             Made(m);
         }},
        {"UnmakeJava2IExplorerDefault", "made over a foreign TreatAs", Entry::Plain,
         [](Machine& m) {
             State("foreign TreatAs");
             Made(m);
         }},
        {"UnmakeJava2IExplorerDefault", "never made", Entry::Plain, Nothing},
        {"MakeJava2Netscape6Default", "Netscape 6 with an older release", Entry::Plain,
         Netscape6Older},
        {"MakeJava2Netscape6Default", "Netscape 6 with this release", Entry::Plain,
         Netscape6Current},
        {"MakeJava2Netscape6Default", "a plug-in file in use", Entry::Plain, Netscape6FileInUse},
        {"UnmakeJava2Netscape6Default", "Netscape 6 with this release", Entry::Plain,
         Netscape6Current},
        {"MakeJava2GeckoDefault", "two Gecko folders, one read-only", Entry::Plain,
         TwoGeckoFolders},
        {"MakeJava2GeckoDefault", "two Gecko folders and a missing one", Entry::Plain,
         GeckoFolderMissing},
        {"UnmakeJava2GeckoDefault", "two Gecko folders with this release", Entry::Plain,
         TwoGeckoFoldersMade},
        {"ShowSysTray(1)", "icon hidden", Entry::ShowTray, [](Machine&) { State("icon hidden"); }},
        {"ShowSysTray(0)", "settings key without the switch", Entry::HideTray,
         [](Machine&) { State("settings key without the switch"); }},
        {"DllRegisterServer", "never registered", Entry::RegisterServer, Nothing},
        {"DllUnregisterServer", "registered", Entry::UnregisterServer, Nothing},
    };
    return cases;
}

// Different texts can end up the same, as "a-b" and "a b" do.
std::string TestNameOf(std::string text) {
    for (char& ch : text) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
            ch = '_';
        }
    }
    return text;
}

// GoogleTest wants unique parameter names, so export and state together must still differ after
// the replacement. "ShowSysTray(1)" with "icon hidden" gives "ShowSysTray_1__icon_hidden".
std::string ChangeCaseName(const ::testing::TestParamInfo<size_t>& info) {
    const ChangeCase& c = ChangeCases()[info.param];
    return TestNameOf(std::string(c.exportName) + "_" + c.state);
}

// Only a reference to the case is kept, so the case must outlive this object. The machine must
// too: for the COM entries the loaded DLL lies in its temporary folder, and Windows does not
// delete a loaded DLL.
CaseLibrary::CaseLibrary(const ChangeCase& c, Machine& machine) : case_(c) {
    std::string path = ProgramFolder() + "cordreg.dll";
    // The copies become part of the machine's folders, so a "before" image has to be taken after
    // this constructor.
    if (c.entry == Entry::RegisterServer || c.entry == Entry::UnregisterServer) {
        const std::string folder = machine.Folder("com");
        EXPECT_TRUE(CopyFileA(path.c_str(), (folder + "cordreg.dll").c_str(), FALSE));
        EXPECT_TRUE(CopyFileA((ProgramFolder() + "comtest.tlb").c_str(),
                              (folder + "cordreg.tlb").c_str(), FALSE));
        path = folder + "cordreg.dll";
    }
    module_ = LoadLibraryA(path.c_str());
    EXPECT_NE(module_, nullptr) << path;
    // Registering needs the loaded module, which does not exist yet when the row's arrange runs;
    // that is why the row itself arranges Nothing.
    if (module_ != nullptr && c.entry == Entry::UnregisterServer) {
        // The start state is a registered library.
        const auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
        EXPECT_EQ(registerServer(), S_OK);
    }
}

CaseLibrary::~CaseLibrary() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

bool CaseLibrary::Call() const {
    const auto find = [this](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    };
    // ShowSysTray is looked up by a literal name because the row's exportName, "ShowSysTray(1)",
    // is a label that includes the argument.
    switch (case_.entry) {
    case Entry::Plain:
        return reinterpret_cast<int(__cdecl*)()>(find(case_.exportName))() == 1;
    case Entry::ShowTray:
    case Entry::HideTray:
        return reinterpret_cast<int(__cdecl*)(int)>(find("ShowSysTray"))(
                   case_.entry == Entry::ShowTray ? 1 : 0) == 1;
    case Entry::RegisterServer:
        // SUCCEEDED accepts every non-negative HRESULT, S_FALSE included, not just S_OK.
        return SUCCEEDED(reinterpret_cast<HRESULT(WINAPI*)()>(find("DllRegisterServer"))());
    case Entry::UnregisterServer:
        return SUCCEEDED(reinterpret_cast<HRESULT(WINAPI*)()>(find("DllUnregisterServer"))());
    }
    return false;
}

bool ReadChildRequest(const char* variable, std::string* request) {
    char text[1024];
    const DWORD length = GetEnvironmentVariableA(variable, text, sizeof(text));
    // The call gives 0 for a variable that is unset or empty, and the needed size when the buffer
    // is too small. The longest request accepted is therefore 1023 characters, and request stays
    // untouched on failure.
    if (length == 0 || length >= sizeof(text)) {
        return false;
    }
    request->assign(text, length);
    return true;
}

HANDLE StartChild(const char* variable, const std::string& request) {
    // The request goes through this process's own environment, which the child inherits, so two
    // threads must not start children with the same variable at once.
    SetEnvironmentVariableA(variable, request.c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // Listing the tests keeps the child from running any: it does its work before main.
    std::string command = std::string("\"") + self + "\" --gtest_list_tests";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The child has its own copy of the environment by now; clearing the variable keeps later
    // children from taking up this request.
    SetEnvironmentVariableA(variable, nullptr);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) {
        return nullptr;
    }
    // The thread handle is not needed; the process handle passes to the caller, and FinishChild
    // closes it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD FinishChild(HANDLE process, DWORD timeoutMs) {
    // A null from StartChild can be passed straight in and yields the failure code.
    if (process == nullptr) {
        return 0xFFFFFFFF;
    }
    // When the timeout runs out first, the child is not ended, and the code read below is
    // STILL_ACTIVE (259).
    WaitForSingleObject(process, timeoutMs);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

bool HasUnfinishedChange() {
    // The file and the record count are required outputs of the lookup and are dropped here; only
    // whether a journal was found matters.
    std::wstring file;
    size_t records = 0;
    return cordreg::change::FindUnfinishedChange(&file, &records);
}

// The lines of two images that differ: "-" only before, "+" only after; long lines cut short.
std::string Difference(const std::string& before, const std::string& after) {
    const testsupport::ImageChange change = testsupport::CompareImages(before, after);
    std::string text;
    for (const std::string& line : change.gone) {
        // Two long lines that differ only beyond 160 characters print alike, yet the result is
        // still not empty, so a check against "" holds.
        text += "- " + line.substr(0, 160) + "\n";
    }
    for (const std::string& line : change.added) {
        text += "+ " + line.substr(0, 160) + "\n";
    }
    return text;
}

} // namespace changetest
