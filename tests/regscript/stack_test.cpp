// The script engine on threads with small stacks, under English and Japanese locales: a script
// that once drove a walk of the registry to the end of the stack (a key named by half a
// double-byte character), and nesting at and past the bound. A walk that needs more stack than
// stated ends this process with a stack overflow, so a regression shows at once.
#include "regscript/script_engine_internal.h"
#include "script_test_support.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace cordreg;
using namespace regscripttest;
using testsupport::RegistrySandbox;

namespace {

constexpr size_t kSmallStack = 64 * 1024;

// Runs body on a thread whose stack reserve is stackBytes.
void RunOnStack(size_t stackBytes, const std::function<void()>& body) {
    struct Call {
        const std::function<void()>* body;
        static DWORD WINAPI Run(void* self) {
            (*static_cast<Call*>(self)->body)();
            return 0;
        }
    } call{&body};
    HANDLE thread = CreateThread(nullptr, stackBytes, &Call::Run, &call,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// The names of every key below root, depth first through their UTF-16 names: a name with a zero
// character in it is what a walk by name cannot tell from its parent.
void CollectNames(HKEY root, std::vector<std::wstring>* names) {
    std::vector<HKEY> open{root};
    while (!open.empty()) {
        const HKEY key = open.back();
        open.pop_back();
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD size = 256;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names->emplace_back(name, size);
            HKEY child = nullptr;
            if (names->back().find(L'\0') == std::wstring::npos &&
                RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
                open.push_back(child);
            }
        }
        if (key != root) {
            RegCloseKey(key);
        }
    }
}

// make fuzz, seed 7364695 under ja_JP (its replacement renamed to one of RunText's): the last
// token of the text is a lone lead byte, which the register walk took for a key name, and the
// NoRemove before it kept that key from the recovery pass.
const char kLoneLeadKeyScript[] =
    "HKCR\r\n{\r\n\tNoRemove C\t{\r\n\t\tNoRemove {\x95"
    "8B0E5C0-4FCB-11CF-AAA5-00401C608501}\r\n\t\t{\r\n\t\t\tTreatAs = s "
    "'%CLSID_VALUE%'\r\n\t\t}\r\n\t}\r\n}\r\n\r\nHKCU\r\n{\r\x81"
    "\n\tNoRemove Software\r\n\t{\r\n\t\tNoRemove Microsoft\r\n\t\t{\r\n\t\t\tNoRemove 'Java "
    "VM'\r\n\t\tal EnableJavaConsole = d '00000000'\r\n\t\t\x81";

TEST(ScriptStackTest, LoneLeadByteNamesNoKey) {
    RegistrySandbox sandbox;
    const std::string lone(1, '\x81');
    const struct {
        const char* label;
        std::string text;
    } kCases[] = {
        {"the fuzz seed", kLoneLeadKeyScript},
        {"last token after NoRemove", "HKCU { A { NoRemove B " + lone},
        {"a name ending in it", "HKCU { A { NoRemove B B" + lone},
        {"ForceRemove of it", "HKCU { A { NoRemove B ForceRemove " + lone},
        {"last token", "HKCU { A { " + lone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        RunOnStack(kSmallStack, [&] {
            for (const bool mode : {true, false}) {
                const HRESULT result = RunText(c.text.c_str(), mode);
                EXPECT_TRUE(result == S_OK || result == DISP_E_EXCEPTION) << std::hex << result;
            }
        });
        std::vector<std::wstring> names;
        CollectNames(HKEY_CURRENT_USER, &names);
        CollectNames(HKEY_CLASSES_ROOT, &names);
        for (const std::wstring& name : names) {
            EXPECT_FALSE(name.empty() || name.find(L'\0') != std::wstring::npos)
                << "a key without a name of its own";
        }
        // What the campaign's sandbox does after every script, and what overflowed.
        RunOnStack(kSmallStack, [] {
            EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
        });
    }
}

TEST(ScriptStackTest, NestingAtAndPastTheBoundFitsTheStatedStack) {
    RegistrySandbox sandbox;
    const struct {
        int depth;
        bool registerMode;
        HRESULT expected;
    } kCases[] = {
        {kMaxBlockNesting, true, S_OK},                  // creates every level
        {kMaxBlockNesting, false, S_OK},                 // deletes them inside out
        {kMaxBlockNesting, false, S_OK},                 // absent keys, read through
        {kMaxBlockNesting + 1, true, DISP_E_EXCEPTION},  // and the recovery pass
        {kMaxBlockNesting + 1, false, DISP_E_EXCEPTION}, // the keys made to the bound
        {kMaxBlockNesting + 1, false, DISP_E_EXCEPTION}, // absent keys
        {100000, false, DISP_E_EXCEPTION},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.depth << (c.registerMode ? " register" : " unregister"));
        const std::string script = NestedScript(c.depth);
        RunOnStack(kScriptStackBudget,
                   [&] { EXPECT_EQ(RunText(script.c_str(), c.registerMode), c.expected); });
    }
}

} // namespace

namespace {

// The key named by one zero character below parent, deleted through ntdll with a counted name
// (no call of advapi32 reaches it; RegDeleteTree overflows the stack on it).
void DeleteZeroNamedKey(HKEY parent) {
    struct CountedName {
        USHORT length;
        USHORT maximumLength;
        const wchar_t* buffer;
    };
    struct Attributes {
        ULONG length;
        HANDLE root;
        CountedName* name;
        ULONG attributes;
        void* securityDescriptor;
        void* securityQuality;
    };
    using OpenKey = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, Attributes*);
    using DeleteKey = LONG(WINAPI*)(HANDLE);
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto openKey =
        reinterpret_cast<OpenKey>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtOpenKey")));
    const auto deleteKey =
        reinterpret_cast<DeleteKey>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")));
    ASSERT_TRUE(openKey != nullptr && deleteKey != nullptr);
    const wchar_t zero[1] = {L'\0'};
    CountedName name{sizeof(zero), sizeof(zero), zero};
    Attributes attributes{sizeof(Attributes), parent, &name, 0, nullptr, nullptr};
    HANDLE key = nullptr;
    ASSERT_EQ(openKey(&key, DELETE, &attributes), 0);
    EXPECT_EQ(deleteKey(key), 0);
    CloseHandle(key);
}

// A key named by a zero character, as another program under code page 932 makes it: a
// ForceRemove of its parent ends, in a bounded walk, and deletes nothing it cannot keep.
TEST(ScriptStackTest, ForceRemoveOfATreeWithAKeyNamedByAZero) {
    if (GetACP() != 932) {
        GTEST_SKIP() << "a code page 932 locale makes such keys";
    }
    RegistrySandbox sandbox;
    Arrange(HKEY_CURRENT_USER, {"A\\B|v=S:kept"});
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
    HKEY zero = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(parent, "\x81", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &zero, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(zero);
    RunOnStack(kSmallStack, [] {
        for (const char* script : {"HKCU { ForceRemove A }", "HKCU { Delete A }"}) {
            EXPECT_EQ(RunText(script, true), S_OK) << script;
        }
    });
    HKEY reopened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_READ, &reopened), ERROR_SUCCESS)
        << "a tree that cannot be saved whole is not deleted";
    RegCloseKey(reopened);
    DeleteZeroNamedKey(parent);
    RegCloseKey(parent);
}

} // namespace
