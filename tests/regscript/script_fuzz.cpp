// The script campaign's checks, sandbox and guard page.
#include "script_fuzz.h"

#include "support/loaded_module.h"
#include "support/handle_audit.h"

#include <cstdio>
#include <cstring>

namespace regscripttest {
namespace {

// A key in each root that no script names: a walk that deleted more than the keys it names
// (a root, or a whole tree through a name that stands for its parent) takes it away.
constexpr char kSentinel[] = "CordregSentinel";
const HKEY kSandboxedRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE,
                                HKEY_USERS,        HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

// The text with its terminating zero as the last byte before a page that cannot be read: a
// reader that runs past the end (a lead byte swallowing the zero) faults at once.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t used = (text.size() + 1 + page - 1) / page * page;
        size_ = used + page;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, size_, MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) {
            return;
        }
        DWORD old = 0;
        VirtualProtect(base_ + used, page, PAGE_NOACCESS, &old);
        text_ = base_ + used - text.size() - 1;
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    ~GuardedText() {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    const char* c_str() const { return text_; }

private:
    char* base_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

} // namespace

std::set<std::string> RealRootNames() {
    static const struct {
        HKEY root;
        const char* name;
    } kRoots[] = {{HKEY_CLASSES_ROOT, "HKCR"},   {HKEY_CURRENT_USER, "HKCU"},
                  {HKEY_LOCAL_MACHINE, "HKLM"},  {HKEY_USERS, "HKU"},
                  {HKEY_CURRENT_CONFIG, "HKCC"}, {HKEY_DYN_DATA, "HKDD"}};
    std::set<std::string> names;
    for (const auto& root : kRoots) {
        std::vector<char> name(16384);
        for (DWORD i = 0;; ++i) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumKeyExA(root.root, i, name.data(), &size, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            names.insert(std::string(root.name) + "\\" + name.data());
        }
        for (DWORD i = 0;; ++i) {
            DWORD size = static_cast<DWORD>(name.size());
            if (RegEnumValueA(root.root, i, name.data(), &size, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            names.insert(std::string(root.name) + "|" + name.data());
        }
    }
    return names;
}

std::string Printable(const std::string& script) {
    std::string text;
    for (const char c : script.substr(0, 600)) {
        if (c >= 32 && c < 127) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(c));
            text += escaped;
        }
    }
    return script.size() > 600 ? text + "..." : text;
}

std::vector<std::string> LibraryScripts() {
    std::vector<std::string> scripts;
    const std::string path = testsupport::ProgramFolder() + "cordreg.dll";
    HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (library == nullptr) {
        return scripts;
    }
    for (const WORD id : {101, 102}) {
        HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(id), "REGISTRY");
        HGLOBAL loaded = found != nullptr ? LoadResource(library, found) : nullptr;
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes != nullptr) {
            scripts.emplace_back(static_cast<const char*>(bytes), SizeofResource(library, found));
        }
    }
    FreeLibrary(library);
    return scripts;
}

ScriptCampaign::ScriptCampaign() {
    map_.Add(L"VERSION", L"1.4.1");
    map_.Add(L"Module", L"C:\\it''s\\lib.dll");
    map_.Add(L"KVA_IEXPLORER_APPLET_CLSID", L"{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}");
}

ScriptCampaign::~ScriptCampaign() {
    dynData_.reset();
    sandbox_.reset();
}

void ScriptCampaign::Renew() {
    dynData_.reset();
    sandbox_.reset();
    sandbox_ = std::make_unique<testsupport::RegistrySandbox>();
    dynData_ = std::make_unique<DynDataSandbox>();
    for (const HKEY root : kSandboxedRoots) {
        testsupport::CreateKey(root, kSentinel);
    }
}

std::string ScriptCampaign::Run(const std::string& script) {
    Renew(); // every script meets the same registry, so its seed alone reproduces its run
    const GuardedText text(script);
    if (text.c_str() == nullptr) {
        return "no memory for the guarded copy";
    }
    std::string problems;
    for (const BOOL mode : {TRUE, FALSE}) {
        testsupport::HandleAudit audit(GetModuleHandleA(nullptr));
        cordreg::ScriptInterpreter interpreter(&map_);
        const HRESULT result = interpreter.Run(text.c_str(), mode);
        const bool known = result == S_OK || result == DISP_E_EXCEPTION || result == E_FAIL ||
                           result == E_OUTOFMEMORY;
        const bool balanced = static_cast<bool>(audit.Balanced());
        bool kept = true;
        for (const HKEY root : kSandboxedRoots) {
            kept = kept && testsupport::KeyExists(root, kSentinel);
        }
        if (!known || !balanced || !kept) {
            char line[160];
            std::snprintf(line, sizeof(line), "%s: result %08lx%s%s; ",
                          mode ? "register" : "unregister", static_cast<unsigned long>(result),
                          balanced ? "" : ", handles left open",
                          kept ? "" : ", a key it does not name was deleted");
            problems += line;
        }
    }
    // The sandbox goes with the run that filled it: a key that cannot be deleted (once, one
    // named by a zero character, which overflowed RegDeleteTree's stack) is this script's doing.
    dynData_.reset();
    sandbox_.reset();
    return problems;
}

} // namespace regscripttest
