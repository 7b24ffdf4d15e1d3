// The four COM entry points through the built library and through copies of it placed beside the
// test type library, against a sandboxed registry.
#include "module/com_fixtures.h"
#include "support/loaded_module.h"
#include "support/handle_audit.h"
#include "support/import_patch.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <ole2.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace comtest;
using namespace testsupport;

namespace {

constexpr HRESULT kNoTypeLibrary = TYPE_E_CANTLOADLIBRARY; // what LoadTypeLib says of no file

// {CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}, the plug-in's applet control.
const CLSID kPluginApplet = {
    0xCAFEEFAC, 0x0014, 0x0001, {0x00, 0x00, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBB}};
// {0002E005-0000-0000-C000-000000000046}
const CLSID kCategoriesManager = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The four entry points of one loaded module.
struct Entries {
    explicit Entries(const LoadedModule& module)
        : canUnloadNow(module.Get<HresultOfVoid>("DllCanUnloadNow")),
          getClassObject(module.Get<GetClassObjectFunction>("DllGetClassObject")),
          registerServer(module.Get<HresultOfVoid>("DllRegisterServer")),
          unregisterServer(module.Get<HresultOfVoid>("DllUnregisterServer")) {}
    HresultOfVoid canUnloadNow;
    GetClassObjectFunction getClassObject;
    HresultOfVoid registerServer;
    HresultOfVoid unregisterServer;
};

std::string Lower(std::string text) {
    CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

std::vector<std::string> g_loads;

HMODULE WINAPI RecordLoadLibraryA(LPCSTR name) {
    g_loads.push_back(std::string("LoadLibraryA ") + name);
    return LoadLibraryA(name);
}

HMODULE WINAPI RecordLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    char text[32];
    std::snprintf(text, sizeof(text), " flags %lx", static_cast<unsigned long>(flags));
    g_loads.push_back(std::string("LoadLibraryExA ") + name + text);
    return LoadLibraryExA(name, file, flags);
}

std::vector<std::string> g_lookups;

FARPROC WINAPI RecordGetProcAddress(HMODULE module, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) {
        g_lookups.push_back(name);
    }
    return GetProcAddress(module, name);
}

// While it lives, the module's loads of libraries and look-ups of functions by name are recorded
// in g_loads and g_lookups.
class LoadRecorder {
public:
    explicit LoadRecorder(HMODULE module)
        : a_(module, "kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(&RecordLoadLibraryA)),
          ex_(module, "kernel32.dll", "LoadLibraryExA",
              reinterpret_cast<void*>(&RecordLoadLibraryExA)),
          lookup_(module, "kernel32.dll", "GetProcAddress",
                  reinterpret_cast<void*>(&RecordGetProcAddress)) {
        g_loads.clear();
        g_lookups.clear();
        EXPECT_TRUE(ex_.patched());
        EXPECT_TRUE(lookup_.patched());
    }

private:
    ImportPatch a_;
    ImportPatch ex_;
    ImportPatch lookup_;
};

// COM and OLE Automation are loaded from the system folder by their full paths: a bare
// "oleaut32.dll" would be searched for first in the application's folder and the current
// directory. Every load the module made is one of them.
void ExpectOnlySystemComLoads() {
    char system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
    const std::string ole32 =
        Lower(std::string("LoadLibraryExA ") + system + "\\ole32.dll flags 0");
    const std::string oleaut32 =
        Lower(std::string("LoadLibraryExA ") + system + "\\oleaut32.dll flags 0");
    for (const std::string& load : g_loads) {
        EXPECT_TRUE(Lower(load) == ole32 || Lower(load) == oleaut32) << load;
    }
}

bool LookedUp(const char* name) {
    for (const std::string& lookup : g_lookups) {
        if (lookup == name) {
            return true;
        }
    }
    return false;
}

class ComExports : public ::testing::Test {
protected:
    // Copies the built library into folder under name, with comtest.tlb as tlbName beside it.
    static void Place(const std::string& folder, const std::string& name,
                      const std::string& tlbName = "") {
        ASSERT_TRUE(CopyBinFile("cordreg.dll", folder + name));
        if (!tlbName.empty()) {
            ASSERT_TRUE(CopyBinFile(kComTest.file, folder + tlbName));
        }
    }
    static bool Registered(const TestTypeLibrary& library) {
        return KeyExists(HKEY_CLASSES_ROOT, TypeLibKey(library).c_str());
    }
    // The registration of comtest.tlb names path and its help directory folder.
    static void ExpectRegisteredAt(const std::string& path, const std::string& folder) {
        EXPECT_EQ(Lower(ReadString(HKEY_CLASSES_ROOT, Win32PathKey(kComTest).c_str(), nullptr)),
                  Lower(path));
        EXPECT_EQ(Lower(ReadString(HKEY_CLASSES_ROOT, HelpDirKey(kComTest).c_str(), nullptr)),
                  Lower(folder));
    }

    RegistrySandbox sandbox_;
    TempDir folder_;
};

TEST_F(ComExports, EntryPointsHaveTheirNamesAndOrdinals) {
    LoadedModule library(BinFile("cordreg.dll"));
    const char* const names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                 "DllUnregisterServer"};
    for (int ordinal = 1; ordinal <= 4; ++ordinal) {
        SCOPED_TRACE(names[ordinal - 1]);
        FARPROC byName = GetProcAddress(library.module(), names[ordinal - 1]);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(library.module(), MAKEINTRESOURCEA(ordinal)), byName);
    }
}

TEST_F(ComExports, OffersNoClassAndMayAlwaysUnload) {
    LoadedModule library(BinFile("cordreg.dll"));
    Entries entries(library);
    EXPECT_EQ(entries.canUnloadNow(), S_OK);
    const CLSID* const classes[] = {&GUID_NULL, &kPluginApplet, &kCategoriesManager, nullptr};
    const IID* const interfaces[] = {&IID_IUnknown, &IID_IClassFactory, nullptr};
    for (const CLSID* classId : classes) {
        for (const IID* iid : interfaces) {
            SCOPED_TRACE(testing::Message()
                         << "class " << (classId != nullptr) << " iid " << (iid != nullptr));
            void* out = reinterpret_cast<void*>(0x1234);
            EXPECT_EQ(entries.getClassObject(classId, iid, &out), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(entries.getClassObject(classId, iid, nullptr), E_POINTER);
        }
    }
    EXPECT_EQ(entries.registerServer(), kNoTypeLibrary);
    EXPECT_EQ(entries.unregisterServer(), S_OK);
    EXPECT_EQ(entries.canUnloadNow(), S_OK);
}

TEST_F(ComExports, WithoutTypeLibraryRegistrationFailsAndWritesNothing) {
    LoadedModule library(BinFile("cordreg.dll"));
    Entries entries(library);
    // The answer is LoadTypeLib's own for the file that is not there.
    ITypeLib* none = nullptr;
    const std::wstring missing = L"C:\\no-such-folder\\cordreg.tlb";
    EXPECT_EQ(LoadTypeLib(missing.c_str(), &none), kNoTypeLibrary);
    {
        HandleAudit audit(library.module());
        EXPECT_EQ(entries.registerServer(), kNoTypeLibrary);
        EXPECT_EQ(entries.unregisterServer(), S_OK);
        EXPECT_TRUE(audit.Balanced());
    }
    {
        const LoadRecorder recorder(library.module());
        EXPECT_EQ(entries.registerServer(), kNoTypeLibrary);
        EXPECT_EQ(entries.unregisterServer(), S_OK);
    }
    ExpectOnlySystemComLoads();
    EXPECT_FALSE(LookedUp("UnRegisterTypeLib")); // no type library, no UnRegisterTypeLib
    EXPECT_EQ(CountSubkeys(HKEY_CLASSES_ROOT, ""), 0u);
}

TEST_F(ComExports, RegistersTheTypeLibraryBesideACopyAndRemovesIt) {
    Place(folder_.path(), "cordreg.dll", "cordreg.tlb");
    LoadedModule library(folder_.path() + "cordreg.dll");
    Entries entries(library);
    {
        HandleAudit audit(library.module());
        ASSERT_EQ(entries.registerServer(), S_OK);
        EXPECT_TRUE(audit.Balanced());
    }
    ExpectRegisteredAt(folder_.path() + "cordreg.tlb", folder_.path());
    // Registering again rewrites the same registration.
    EXPECT_EQ(entries.registerServer(), S_OK);
    ExpectRegisteredAt(folder_.path() + "cordreg.tlb", folder_.path());
    {
        HandleAudit audit(library.module());
        EXPECT_EQ(entries.unregisterServer(), S_OK);
        EXPECT_TRUE(audit.Balanced()); // OLE Automation, loaded to unregister, is freed
        EXPECT_GE(audit.Opened(HandleKind::Module), 1);
    }
    EXPECT_FALSE(Registered(kComTest));
    EXPECT_EQ(entries.unregisterServer(), S_OK);
    EXPECT_EQ(entries.canUnloadNow(), S_OK);
}

// A registration of the type library left by another copy goes, whoever wrote it: the library
// is identified by its GUID, version, locale and system kind, not by its path.
TEST_F(ComExports, UnregistersTheLibraryByItsIdentity) {
    TempDir other;
    Place(other.path(), "cordreg.dll", "cordreg.tlb");
    Place(folder_.path(), "cordreg.dll", "cordreg.tlb");
    {
        LoadedModule first(other.path() + "cordreg.dll");
        ASSERT_EQ(Entries(first).registerServer(), S_OK);
    }
    ExpectRegisteredAt(other.path() + "cordreg.tlb", other.path());
    LoadedModule second(folder_.path() + "cordreg.dll");
    EXPECT_EQ(Entries(second).unregisterServer(), S_OK);
    EXPECT_FALSE(Registered(kComTest));
}

// For a module file without extension in a folder whose name has a '.', the type library beside
// it is <folder>\<name>.tlb; the file named after the folder, one level up, is never used.
TEST_F(ComExports, ModuleWithoutExtensionInADottedFolderUsesTheFileBesideIt) {
    TempDir dotted(".b");
    const std::string folder = WithoutSlash(dotted.path());
    const std::string decoy = folder.substr(0, folder.find_last_of('.')) + ".tlb";
    ASSERT_TRUE(CopyBinFile(kEmbedded.file, decoy));
    FileGuard decoyGuard(decoy);
    const struct {
        const char* label;
        bool besideTlb;
        HRESULT result;
    } rows[] = {{"with lib.tlb", true, S_OK}, {"without lib.tlb", false, kNoTypeLibrary}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string name = row.besideTlb ? "lib" : "bare";
        Place(dotted.path(), name, row.besideTlb ? name + ".tlb" : "");
        LoadedModule library(dotted.path() + name);
        Entries entries(library);
        EXPECT_EQ(entries.registerServer(), row.result);
        EXPECT_FALSE(Registered(kEmbedded)) << "took the type library from " << decoy;
        EXPECT_EQ(Registered(kComTest), row.besideTlb);
        if (row.besideTlb) {
            ExpectRegisteredAt(dotted.path() + name + ".tlb", dotted.path());
        }
        EXPECT_EQ(entries.unregisterServer(), S_OK);
        EXPECT_FALSE(Registered(kComTest));
    }
}

// A path of name length in a folder of its own under the temporary folder.
std::string PathOfLength(const std::string& base, size_t length) {
    const std::string folder = base + std::string(200 - base.size(), 'f') + "\\";
    return folder + std::string(length - folder.size(), 'n');
}

// A module path of 256 to 259 characters without a '.' has no ".tlb" name within MAX_PATH: the
// registration says so, with ERROR_FILENAME_EXCED_RANGE, rather than cut a name short.
TEST_F(ComExports, ModulePathWithNoRoomForTheExtensionIsRefused) {
    ASSERT_LT(folder_.path().size(), 190u);
    const struct {
        size_t length;
        HRESULT result;
    } rows[] = {
        {255, S_OK},
        {256, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
        {259, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
    };
    const std::string folder = PathOfLength(folder_.path(), 201); // just the folder
    LongTreeGuard guard(folder); // the ".tlb" names beyond MAX_PATH
    ASSERT_TRUE(CreateDirectoryA(folder.substr(0, 200).c_str(), nullptr)) << GetLastError();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string path = PathOfLength(folder_.path(), row.length);
        ASSERT_EQ(path.size(), row.length);
        Place("", path, path + ".tlb");
        LoadedModule library(path);
        Entries entries(library);
        EXPECT_EQ(entries.registerServer(), row.result);
        EXPECT_EQ(Registered(kComTest), row.result == S_OK);
        if (row.result == S_OK) {
            ExpectRegisteredAt(path + ".tlb", folder.substr(0, 201));
        }
        EXPECT_EQ(entries.unregisterServer(), S_OK);
        EXPECT_FALSE(Registered(kComTest));
    }
}

// A module path longer than GetModuleFileNameA can deliver in 260 characters comes back cut
// short; a type library named after the cut-off path would be some other file.
TEST_F(ComExports, ModulePathCutShortIsRefused) {
    // The cut falls inside "fold.er...", so the cut-off path ends in "\fold.er": its ".tlb"
    // name is <folder>\fold.tlb, where the decoy waits.
    const std::string base = PathOfLength(folder_.path(), 250).substr(0, 200) + "\\";
    ASSERT_TRUE(CreateDirectoryA(WithoutSlash(base).c_str(), nullptr)) << GetLastError();
    const std::string deep = base + "fold.er" + std::string(80, 'x') + "\\";
    LongTreeGuard guard(base);
    ASSERT_TRUE(CreateFolderLong(deep));
    ASSERT_TRUE(CopyBinFile(kEmbedded.file, base + "fold.tlb"));
    Place(deep, "cordreg.dll", "cordreg.tlb");
    {
        LoadedModule library(deep + "cordreg.dll");
        ASSERT_NE(library.module(), nullptr);
        char cut[MAX_PATH];
        ASSERT_EQ(GetModuleFileNameA(library.module(), cut, MAX_PATH),
                  static_cast<DWORD>(MAX_PATH));
        Entries entries(library);
        EXPECT_EQ(entries.registerServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_FALSE(Registered(kEmbedded));
        EXPECT_FALSE(Registered(kComTest));
        EXPECT_EQ(entries.unregisterServer(), S_OK);
    }
}

TEST_F(ComExports, UnregistrationLoadsOleAutomationFromTheSystemFolder) {
    Place(folder_.path(), "cordreg.dll", "cordreg.tlb");
    LoadedModule library(folder_.path() + "cordreg.dll");
    Entries entries(library);
    ASSERT_EQ(entries.registerServer(), S_OK);
    {
        const LoadRecorder recorder(library.module());
        EXPECT_EQ(entries.unregisterServer(), S_OK);
    }
    EXPECT_FALSE(g_loads.empty());
    ExpectOnlySystemComLoads();
    EXPECT_TRUE(LookedUp("UnRegisterTypeLib"));
    EXPECT_FALSE(Registered(kComTest));
}

} // namespace
