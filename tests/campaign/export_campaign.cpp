// Hostile states for the exports, the calls, and the checks of what they answered and left.
#include "export_campaign.h"

#include "support/allocation_faults.h"
#include "support/plugin_fixtures.h"
#include "support/registry_paths.h"
#include "support/handle_audit.h"
#include "support/key_access.h"
#include "support/process_meters.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace campaign {
namespace {

using namespace testsupport;

// Runs the library's exports against registry and folder states and reports wrong answers and side
// effects as text; an empty string means none were found. RunState builds a hostile State from a
// seed inside a sandbox, calls every export once or twice in shuffled order, then checks handles
// and markers. RepeatCalls takes one export and a sound State and compares process meters before
// and after many calls. The nesting of scopes matters: the calls end before the handles are
// audited, and State goes before the sandbox it wrote into.
constexpr char kNetscape6Key[] = "SOFTWARE\\Netscape\\Netscape 6";
constexpr char kMozillaKey[] = "SOFTWARE\\Mozilla";
// Below HKCU, named by no export: it must keep its value whatever they do.
constexpr char kMarkerKey[] = "Software\\CordregCampaignMarker";
constexpr char kMarkerValue[] = "keep";
constexpr char kMarkerText[] = "marker: left alone";

// The flat-calls check allows the heap this much in total, not per call.
constexpr size_t kHeapSlack = 16 * 1024;

// Source of the choices in a State and of the call order. Each choice consumes engine output, so
// adding, removing or moving one draw changes those after it, and with them the state that a known
// seed stands for.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    // Pick includes both ends, so 30 is met by 0 to 29 out of 0 to 99; 0 never holds and 100
    // always does.
    bool Chance(int percent) { return Pick(0, 99) < percent; }
    // choices must not be empty, or the upper bound would be -1, below the lower one. The
    // reference points into choices and lives no longer than it.
    template <typename T> const T& From(const std::vector<T>& choices) {
        return choices[static_cast<size_t>(Pick(0, static_cast<int>(choices.size()) - 1))];
    }
    std::string Bytes(int length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        for (char& c : bytes) {
            // Drawn as int and narrowed, because the standard distributions are not defined for
            // char types.
            c = static_cast<char>(Pick(0, 255));
        }
        return bytes;
    }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
};

// A value the library reads as a folder or a class id, in one of the forms a hostile or broken
// registry holds: missing, empty, a real folder, a missing one, relative, cut in a double-byte
// character, overlong, unterminated, of another type, or binary.
void PutText(Random& random, HKEY root, const std::string& path, const char* name,
             const std::vector<std::string>& folders) {
    const std::string folder = random.From(folders);
    // Thirteen equally likely values: 2 and 3 share the usable folder, which thus comes up twice
    // as often as any other form, and 12 falls to default.
    switch (random.Pick(0, 12)) {
    case 0:
        CreateKey(root, path.c_str()); // the key without the value
        return;
    case 1:
        SetString(root, path.c_str(), name, "");
        return;
    case 2:
    case 3:
        SetString(root, path.c_str(), name, random.Chance(50) ? folder : folder + "\\");
        return;
    case 4:
        SetString(root, path.c_str(), name, folder + "\\gone\\");
        return;
    case 5: {
        static const std::vector<std::string> kRelative = {".",       "plugins",  ".\\plugins\\",
                                                           "..\\x\\", "\\rooted", "C:relative"};
        SetString(root, path.c_str(), name, random.From(kRelative));
        return;
    }
    case 6: {
        // The last two entries end in 0x5C, the byte of a backslash. Code that looks at single
        // bytes takes it for a separator even where it is the second half of a character.
        static const std::vector<std::string> kDoubleByte = {"\x81", "\x95", "\x82\xa0\x81",
                                                             "\x95\x5c", "\x83\x5c"};
        SetString(root, path.c_str(), name, folder + random.From(kDoubleByte));
        return;
    }
    case 7:
        // The name alone runs from just below MAX_PATH (260) to far above it, so buffers of that
        // size are met on both sides of their limit.
        SetString(root, path.c_str(), name,
                  folder + "\\" + std::string(static_cast<size_t>(random.Pick(250, 5000)), 'L'));
        return;
    case 8:
        testsupport::SetRawText(root, path, name, folder); // no terminating zero
        return;
    case 9:
        SetDword(root, path.c_str(), name, static_cast<DWORD>(random.Pick(0, 0x7fffffff)));
        return;
    case 10: {
        // Drawn in a statement of its own: the order in which arguments are evaluated is not
        // fixed, and two draws within one call could swap between compilers.
        const std::string bytes = random.Bytes(random.Pick(1, 600));
        testsupport::SetRawText(root, path, name, bytes, random.Chance(50) ? REG_SZ : REG_BINARY);
        return;
    }
    case 11:
        // A reader that stops at the first zero sees only the folder. In a REG_MULTI_SZ the two
        // zeros already end the list, with more data behind them.
        testsupport::SetRawText(root, path, name, folder + std::string(2, '\0') + "second",
                              random.Chance(50) ? REG_MULTI_SZ : REG_EXPAND_SZ);
        return;
    default:
        // The lengths lie on both sides of 65536 bytes, where a size kept in 16 bits would wrap.
        testsupport::SetRawText(root, path, name,
                              std::string(static_cast<size_t>(random.Pick(60000, 70000)), 'O'));
        return;
    }
}

// A value the library reads as a number: missing, a DWORD, or another type and length.
void PutNumber(Random& random, HKEY root, const std::string& path, const char* name) {
    switch (random.Pick(0, 6)) {
    case 0:
        CreateKey(root, path.c_str());
        return;
    case 1:
    case 2:
        SetDword(root, path.c_str(), name, static_cast<DWORD>(random.Pick(0, 1)));
        return;
    case 3:
        SetDword(root, path.c_str(), name, static_cast<DWORD>(random.Pick(2, 0x7fffffff)));
        return;
    case 4:
        SetString(root, path.c_str(), name, random.Chance(50) ? "1" : "0");
        return;
    case 5: {
        // Two bytes are fewer than a DWORD and eight are more. ReadRegistryNumber succeeds on the
        // first with the upper half left 0, and fails on the second because its buffer is too
        // small.
        const std::string bytes = random.Bytes(random.Chance(50) ? 2 : 8);
        testsupport::SetRawText(root, path, name, bytes, random.Chance(50) ? REG_BINARY : REG_QWORD);
        return;
    }
    default:
        // Typed as a DWORD but at most three bytes long, so a reader that goes by the type alone
        // would use bytes the registry never filled.
        testsupport::SetRawText(root, path, name, random.Bytes(random.Pick(0, 3)), REG_DWORD);
        return;
    }
}

// A chain of keys below path, deeper than any recursion on the stack would survive; made level
// by level, as the whole path is longer than one registry call takes.
void PutDeepChain(Random& random, HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    // A registry tree is at most 512 levels deep, so a draw near 600 ends early: the failed
    // creation makes key null, and the chain stays as far as it got.
    for (int depth = random.Pick(100, 600); depth > 0 && key != nullptr; --depth) {
        HKEY next = nullptr;
        if (RegCreateKeyExA(key, "d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &next, nullptr) !=
            ERROR_SUCCESS) {
            next = nullptr;
        }
        // The parent is closed as soon as the child has been tried, so at most two handles are
        // open however deep the chain grows.
        RegCloseKey(key);
        key = next;
    }
    if (key != nullptr) {
        RegCloseKey(key);
    }
}

// Plug-in files in a folder: an older release, some read-only, one in use, or a folder standing
// where a plug-in file goes.
struct PluginFolder {
    std::string path; // without trailing backslash
    std::unique_ptr<testsupport::FileInUse> inUse;
};

void FillPluginFolder(Random& random, PluginFolder& folder) {
    testsupport::MakeFolder(folder.path + "\\");
    if (random.Chance(70)) {
        testsupport::PutOldRelease(folder.path + "\\");
    }
    const std::vector<std::string> names = {"NPQuiv13.dll", "NPKVA13.dll", "NPDrel13.dll",
                                            "NPDrel610.dll", "NPQuiv32.dll"};
    if (random.Chance(30)) {
        // Without the old release the chosen file may be absent; the call then fails and changes
        // nothing.
        SetFileAttributesA((folder.path + "\\" + random.From(names)).c_str(),
                           FILE_ATTRIBUTE_READONLY);
    }
    if (random.Chance(20)) {
        const std::string name = folder.path + "\\" + random.From(names);
        if (FileExists(name)) {
            // Stored in the folder, not in a local, so that the file stays in use while the
            // exports run and is released with the State.
            folder.inUse = std::make_unique<testsupport::FileInUse>(name);
        }
    }
    if (random.Chance(15)) {
        // Fails where a file of that name already stands, so a folder takes the place of a plug-in
        // file only when that file is absent.
        CreateDirectoryA((folder.path + "\\" + random.From(names)).c_str(), nullptr);
    }
}

// Every name below folder, sorted: the current folder must keep its list.
std::string Listing(const std::string& folder) {
    // Holds names only: a file rewritten under its old name gives the same listing, which is why
    // Check reads the marker files as well.
    std::string listing;
    for (const std::string& entry : testsupport::ListTree(folder + "\\")) {
        listing += entry + ";";
    }
    return listing;
}

// One export as the campaign calls it, and what it may answer.
struct Export {
    const char* name;
    // Selects both the function type Call casts the address to and the answers it accepts. A wrong
    // shape would call through the wrong signature or calling convention.
    enum Shape { Plain, Tray, Com, CanUnload, ClassObject } shape;
};

// The one table behind ExportNames, FindExport and the hostile run: an entry added here is covered
// by all three.
const Export kExports[] = {
    {"MakeJava2IExplorerDefault", Export::Plain}, {"UnmakeJava2IExplorerDefault", Export::Plain},
    {"MakeJava2Netscape6Default", Export::Plain}, {"UnmakeJava2Netscape6Default", Export::Plain},
    {"IsJava2Netscape6Default", Export::Plain},   {"MakeJava2GeckoDefault", Export::Plain},
    {"UnmakeJava2GeckoDefault", Export::Plain},   {"ShowSysTray", Export::Tray},
    {"DllRegisterServer", Export::Com},           {"DllUnregisterServer", Export::Com},
    {"DllCanUnloadNow", Export::CanUnload},       {"DllGetClassObject", Export::ClassObject},
};

// Calls the export once; empty when its answer is one it may give.
std::string Call(const testsupport::LoadedModule& library, const Export& target, int argument) {
    FARPROC address = library.Find(target.name);
    if (address == nullptr) {
        return std::string(target.name) + " is missing; ";
    }
    void* function = reinterpret_cast<void*>(address);
    long answer = 0;
    bool allowed = false;
    switch (target.shape) {
    case Export::Plain:
        answer = reinterpret_cast<int(__cdecl*)()>(function)();
        allowed = answer == 0 || answer == 1;
        break;
    case Export::Tray:
        answer = reinterpret_cast<int(__cdecl*)(int)>(function)(argument);
        allowed = answer == 0 || answer == 1;
        break;
    case Export::Com:
        answer = reinterpret_cast<HRESULT(WINAPI*)()>(function)();
        // S_FALSE and other success codes besides S_OK are not accepted, as they would pass for
        // success with a caller that tests SUCCEEDED.
        allowed = answer == S_OK || FAILED(answer);
        break;
    case Export::CanUnload:
        answer = reinterpret_cast<HRESULT(WINAPI*)()>(function)();
        allowed = answer == S_OK || answer == S_FALSE;
        break;
    case Export::ClassObject: {
        CLSID classId = {static_cast<unsigned long>(argument), 0x4FCB, 0x11CF, {0xAA, 0xA5}};
        // Starts out non-null so that the check below can tell a pointer cleared by the refusal
        // from one never touched. The class id varies with the argument: -1 becomes 0xFFFFFFFF in
        // its first field.
        void* object = &classId;
        answer = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(function)(
            classId, IID_IClassFactory, &object);
        allowed = answer == CLASS_E_CLASSNOTAVAILABLE && object == nullptr;
        break;
    }
    }
    if (allowed) {
        return "";
    }
    char line[128];
    std::snprintf(line, sizeof(line), "%s(%d) answered %ld (0x%08lx); ", target.name, argument,
                  answer, static_cast<unsigned long>(answer));
    return line;
}

// The state of one seed, alive while the exports are called; the folders go with it, read-only
// files and all.
class State {
public:
    State(unsigned seed, bool hostile) : random_(seed) {
        // Drops the last character of the temporary path, since the names built from it add their
        // own backslash.
        base_ = temp_.path().substr(0, temp_.path().size() - 1);
        current_ = base_ + "\\current";
        testsupport::MakeFolder(current_ + "\\");
        WriteFile(current_ + "\\marker.txt", kMarkerText);
        WriteFile(base_ + "\\marker.txt", kMarkerText);
        SetString(HKEY_CURRENT_USER, kMarkerKey, kMarkerValue, kMarkerText);
        // The order counts: ArrangeSound gives folder 0 to Netscape 6 and folders 1 and 2 to the
        // Gecko browsers, and ArrangeHostile makes a plugins folder below folder 0.
        for (const char* name : {"np6", "gecko1", "gecko2"}) {
            folders_.push_back(PluginFolder{base_ + "\\" + name, nullptr});
        }
        if (hostile) {
            ArrangeHostile();
        } else {
            ArrangeSound();
        }
        // Taken after the state is arranged, so that Check compares against what the exports
        // found.
        listingBefore_ = Listing(current_);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Random& random() { return random_; }
    const std::string& current() const { return current_; }

    // Gathers all breaches instead of stopping at the first, so one run of a seed shows everything
    // that changed.
    std::string Check() const {
        std::string problems;
        if (ReadString(HKEY_CURRENT_USER, kMarkerKey, kMarkerValue) != kMarkerText) {
            problems += "the marker key changed; ";
        }
        if (ReadFile(base_ + "\\marker.txt") != kMarkerText ||
            ReadFile(current_ + "\\marker.txt") != kMarkerText) {
            problems += "a marker file changed; ";
        }
        if (Listing(current_) != listingBefore_) {
            problems += "the current folder changed: " + Listing(current_) + "; ";
        }
        return problems;
    }

private:
    std::vector<std::string> FolderChoices() const {
        std::vector<std::string> choices;
        for (const PluginFolder& folder : folders_) {
            choices.push_back(folder.path);
        }
        // Two of the five choices lie in the runtime itself, so a browser may name as its plug-in
        // folder the very place that holds the runtime's plug-in files.
        choices.push_back(runtime_.home());
        choices.push_back(runtime_.home() + "\\bin");
        return choices;
    }

    // Draws nothing from random_, so the sound state is the same for every seed.
    void ArrangeSound() {
        for (PluginFolder& folder : folders_) {
            testsupport::MakeFolder(folder.path + "\\");
            testsupport::PutOldRelease(folder.path + "\\");
        }
        testsupport::MakeFolder(folders_[0].path + "\\plugins\\");
        testsupport::SetNetscape6(folders_[0].path + "\\");
        // One browser names its folder without a trailing backslash and the other with one, so
        // both spellings are met.
        testsupport::AddGeckoBrowser("Campaign One", folders_[1].path);
        testsupport::AddGeckoBrowser("Campaign Two", folders_[2].path + "\\");
        SetString(HKEY_CLASSES_ROOT, kTreatAs, "", "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}");
        SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", 1);
    }

    void ArrangeHostile() {
        Random& r = random_;
        for (PluginFolder& folder : folders_) {
            // Otherwise the folder is not filled here, while the registry values below may still
            // name it: a browser whose folder is gone.
            if (r.Chance(85)) {
                FillPluginFolder(r, folder);
            }
        }
        if (r.Chance(20)) {
            const std::vector<std::string> files = testsupport::Runtime::PluginFiles();
            const std::string victim = runtime_.bin() + r.From(files);
            if (r.Chance(50)) {
                DeleteFileA(victim.c_str());
            } else {
                SetFileAttributesA(victim.c_str(), FILE_ATTRIBUTE_READONLY);
            }
        }
        const std::vector<std::string> folders = FolderChoices();
        if (r.Chance(80)) {
            // Class ids take the place of folders here, and PutText breaks them in the same ways,
            // for instance by appending a backslash or a long name.
            PutText(r, HKEY_CLASSES_ROOT, kTreatAs, "",
                    {"{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}",
                     "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}",
                     "{FFFFFFFF-0014-0001-0000-ABCDEFFEDCBB}"});
        }
        if (r.Chance(10)) {
            PutDeepChain(r, HKEY_CLASSES_ROOT, kTreatAs);
        }
        PutNumber(r, HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer");
        PutNumber(r, HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon");
        if (r.Chance(60)) {
            PutText(r, HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", folders);
        }
        if (r.Chance(30)) {
            PutText(r, HKEY_LOCAL_MACHINE, kPluginKey, "IEPreviousTreatAs",
                    {"{08B0E5C0-4FCB-11CF-AAA5-00401C608501}", "{1234}"});
        }
        if (r.Chance(50)) {
            PutText(r, HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", folders);
        }
        if (r.Chance(40)) {
            PutNumber(r, HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole");
        }
        if (r.Chance(75)) {
            const std::vector<std::string> versions = {"6.2 (en)", "6.2", ""};
            // Used for both the value and the key path, so the two can agree. The empty version
            // gives a path with two backslashes in a row before Main.
            const std::string version = r.From(versions);
            PutText(r, HKEY_LOCAL_MACHINE, kNetscape6Key, "CurrentVersion", {version});
            const std::string main = std::string(kNetscape6Key) + "\\" + version + "\\Main";
            PutText(r, HKEY_LOCAL_MACHINE, main, "Install Directory", folders);
            if (r.Chance(60)) { // the plug-in folder below the install directory
                // CreateDirectoryA makes one level at a time, so the parent comes first; when it
                // already exists the call fails without harm.
                CreateDirectoryA(folders_[0].path.c_str(), nullptr);
                CreateDirectoryA((folders_[0].path + "\\plugins").c_str(), nullptr);
            }
        }
        // Usually 0 to 4 browsers; one state in twenty has 200 to 300, enough to show a fixed
        // limit or a cost that grows with the list.
        const int browsers = r.Chance(5) ? r.Pick(200, 300) : r.Pick(0, 4);
        for (int i = 0; i < browsers; ++i) {
            const std::string key = std::string(kMozillaKey) + "\\Browser " + std::to_string(i);
            PutText(r, HKEY_LOCAL_MACHINE, key + "\\Extensions", "Plugins", folders);
            if (i == 0 && r.Chance(10)) {
                PutDeepChain(r, HKEY_LOCAL_MACHINE, key);
            }
        }
        // Access denied where the library reads or writes.
        const std::vector<std::pair<HKEY, std::string>> guarded = {
            {HKEY_CLASSES_ROOT, kAppletClass}, {HKEY_CLASSES_ROOT, kTreatAs},
            {HKEY_LOCAL_MACHINE, kPluginKey},  {HKEY_LOCAL_MACHINE, kNetscape6Key},
            {HKEY_LOCAL_MACHINE, kMozillaKey}, {HKEY_LOCAL_MACHINE, kRuntimeKey},
            {HKEY_CLASSES_ROOT, "CLSID"}};
        // Comes after all values are written, since a guarded key could refuse the arrangement
        // itself. Keys that do not exist are passed over.
        for (const auto& key : guarded) {
            if (r.Chance(8) && KeyExists(key.first, key.second.c_str())) {
                if (r.Chance(50)) {
                    denials_.push_back(std::make_unique<DeniedKey>(key.first, key.second));
                } else {
                    denials_.push_back(std::make_unique<ReadOnlyKey>(key.first, key.second));
                }
            }
        }
    }

    Random random_;
    // Declared before runtime_, folders_ and denials_ and so destroyed after them: a file still
    // held open could not be deleted with the folder.
    TempDir temp_{" campaign"};
    std::string base_;
    std::string current_;
    std::string listingBefore_;
    testsupport::Runtime runtime_;
    std::vector<PluginFolder> folders_;
    std::vector<std::unique_ptr<ScopedKeyDacl>> denials_; // lifted first, files closed next
};

// The current folder while it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        GetCurrentDirectoryA(MAX_PATH, saved_);
        // The current folder belongs to the whole process. Both callers create this object after
        // State, so the old folder is back before the temporary one is removed; Windows does not
        // delete a folder that is some process's current one.
        SetCurrentDirectoryA(folder.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryA(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    char saved_[MAX_PATH] = "";
};

const Export* FindExport(const std::string& name) {
    for (const Export& candidate : kExports) {
        if (name == candidate.name) {
            return &candidate;
        }
    }
    return nullptr;
}

} // namespace

ExportCampaign::ExportCampaign() = default;

std::vector<std::string> ExportCampaign::ExportNames() {
    std::vector<std::string> names;
    for (const Export& target : kExports) {
        names.push_back(target.name);
    }
    return names;
}

std::string ExportCampaign::RunState(unsigned seed) {
    // Outlives the State in the block below, whose destructor still lifts its denials on keys.
    RegistrySandbox sandbox;
    std::string problems;
    {
        State state(seed, true);
        std::vector<const Export*> order;
        for (const Export& target : kExports) {
            // An export drawn twice may run again right away or after others have changed the
            // state, so repeated calls and undoing before doing both occur.
            for (int times = state.random().Pick(1, 2); times > 0; --times) {
                order.push_back(&target);
            }
        }
        std::shuffle(order.begin(), order.end(), state.random().engine());
        {
            CurrentFolder current(state.current());
            // Begins once State has opened its own files, so that those do not enter the balance.
            HandleAudit audit(library_.module());
            {
                // The inner scope ends the faults before the audit is read and the state checked.
                // With failAllocations_ at 0 none are set up.
                std::unique_ptr<AllocationFaults> faults;
                if (failAllocations_ != 0) {
                    faults = std::make_unique<AllocationFaults>(
                        library_.module(), AllocationFaults::Mode::Random, seed, failAllocations_);
                }
                for (const Export* target : order) {
                    // The argument is drawn even for exports that take none, so the number of
                    // draws does not depend on their shapes.
                    problems += Call(library_, *target, state.random().Pick(-1, 2));
                }
            }
            const ::testing::AssertionResult balanced = audit.Balanced();
            if (!balanced) {
                problems += std::string("handles: ") + balanced.message() + "; ";
            }
        }
        // The folders vanish with State, so the check has to run inside this block.
        problems += state.Check();
    }
    return problems;
}

std::string ExportCampaign::RepeatCalls(const std::string& exportName, int calls) {
    const Export* target = FindExport(exportName);
    if (target == nullptr) {
        return "no export " + exportName;
    }
    RegistrySandbox sandbox;
    State state(1, false);
    CurrentFolder current(state.current());
    // Called once before the first reading, so that what the library sets up on first use does not
    // count as growth.
    std::string problems = Call(library_, *target, 1);
    const ProcessMeters before = ReadProcessMeters();
    for (int i = 0; i < calls && problems.empty(); ++i) {
        // Alternates 0 and 1, so ShowSysTray keeps switching the value. The loop ends at the first
        // wrong answer.
        problems = Call(library_, *target, i & 1);
    }
    const ProcessMeters after = ReadProcessMeters();
    // The heap limit holds for the whole loop: over 1000 calls a loss of 32 bytes each gives 32000
    // and exceeds 16384, while 16 bytes each stays below. Handles get no allowance.
    if (after.heapBytes > before.heapBytes + kHeapSlack || after.handles > before.handles) {
        problems += exportName + " after " + std::to_string(calls) + " calls: " + Describe(after) +
                    "; before: " + Describe(before);
    }
    return problems + state.Check();
}

} // namespace campaign
