// The table of start states.
#include "support/start_states.h"

#include "common/text.h"

#include "support/registry_paths.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testsupport {
namespace {

// Holds a table of named registry contents and writes a chosen one into the registry. Its entries
// carry the exact bytes to store, built by small helpers that turn numbers, UTF-16 text and
// repeated patterns into byte strings. A test picks a state with FindStartState, or walks
// StartStates, and passes it to Arrange, which creates the keys and sets the values in table
// order. Arrange clears nothing beforehand, so whatever the keys already hold stays beside the
// state's own values.
std::string Dword(DWORD number) {
    return std::string(reinterpret_cast<const char*>(&number), sizeof(number));
}

// UTF-16 text with its terminating zero; "\0" inside separates the strings of a REG_MULTI_SZ.
std::string Text(const std::wstring& text) {
    // The added zero ends a plain string; for a REG_MULTI_SZ it is the second zero that ends the
    // list. "one" and "two" with a zero each are 8 characters, which become 9, or 18 bytes.
    const std::wstring terminated = text + L'\0';
    return std::string(reinterpret_cast<const char*>(terminated.data()),
                       terminated.size() * sizeof(wchar_t));
}

// The table repeats 8 bytes 8 times for a value of 64 bytes. That pattern is a literal passed
// without a length, so a zero byte in it would cut it short.
std::string Binary(const std::string& bytes, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += bytes;
    }
    return repeated;
}

} // namespace

const std::vector<StartState>& StartStates() {
    // Built on the first call and kept until the process ends, so references to its states stay
    // valid. A literal with zero bytes inside needs an explicit length, as the REG_QWORD has: its
    // 8 bytes, lowest first, read 0x123456789.
    static const std::vector<StartState> states = {
        {"console on",
         "console_on",
         {{HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", REG_DWORD, Dword(1)}}},
        // Another plug-in's class that Internet Explorer's applet class was redirected to.
        {"foreign TreatAs",
         "foreign_treat_as",
         {{HKEY_CLASSES_ROOT, kTreatAs, nullptr, REG_SZ,
           Text(L"{11111111-2222-3333-4444-555555555555}")}}},
        // What a user had before: values a Make must not lose when it fails.
        {"user's own values",
         "users_own_values",
         {{HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", REG_DWORD, Dword(0)},
          {HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon", REG_DWORD, Dword(1)},
          {HKEY_LOCAL_MACHINE, kComponent, nullptr, REG_SZ, Text(L"Java (older)")},
          {HKEY_LOCAL_MACHINE, kComponent, "Locale", REG_SZ, Text(L"DE")},
          {HKEY_LOCAL_MACHINE, kComponent, "IsInstalled", REG_DWORD, Dword(0)},
          {HKEY_LOCAL_MACHINE, std::string(kComponent) + "\\Extra\\Deeper", nullptr, REG_NONE, ""},
          {HKEY_LOCAL_MACHINE, kGroup, "Text", REG_SZ, Text(L"old text")},
          {HKEY_LOCAL_MACHINE, std::string(kGroup) + "\\Mine", "Kept", REG_SZ, Text(L"yes")},
          {HKEY_CURRENT_USER, kJavaVm, "EnableJavaConsole", REG_DWORD, Dword(1)},
          {HKEY_CURRENT_USER, kJavaVm, "MSJavaConsoleStatus", REG_BINARY, Dword(5)}}},
        {"runtime key holds JavaHome",
         "runtime_key",
         {{HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", REG_SZ,
           Text(L"C:\\Program Files\\Orvane\\j2re1.4.1")}}},
        {"icon hidden",
         "icon_hidden",
         {{HKEY_LOCAL_MACHINE, kPluginKey, "HideSystemTrayIcon", REG_DWORD, Dword(1)}}},
        {"settings key without the switch",
         "settings_key_only",
         {{HKEY_LOCAL_MACHINE, kPluginKey, nullptr, REG_NONE, ""}}},
        {"applet class key",
         "applet_class_key",
         {{HKEY_CLASSES_ROOT, kAppletClass, nullptr, REG_NONE, ""}}},
        // Values of every type a backup must write back as they were, in a key that Unmake of
        // Internet Explorer deletes.
        {"values of every type",
         "values_of_every_type",
         {{HKEY_LOCAL_MACHINE, kGroup, "Quoted", REG_SZ, Text(L"say \"hi\" to C:\\dir\\")},
          {HKEY_LOCAL_MACHINE, kGroup, "Multi", REG_MULTI_SZ, Text(std::wstring(L"one\0two\0", 8))},
          {HKEY_LOCAL_MACHINE, kGroup, "Expand", REG_EXPAND_SZ, Text(L"%SystemRoot%\\x")},
          {HKEY_LOCAL_MACHINE, kGroup, "Long", REG_BINARY,
           Binary("\x01\x23\x45\x67\x89\xab\xcd\xef", 8)},
          {HKEY_LOCAL_MACHINE, kGroup, "Big", REG_QWORD,
           std::string("\x89\x67\x45\x23\x01\0\0\0", 8)},
          {HKEY_LOCAL_MACHINE, kGroup, nullptr, REG_SZ, Text(L"default")}}},
    };
    return states;
}

const StartState& FindStartState(const char* name) {
    for (const StartState& state : StartStates()) {
        if (std::strcmp(state.name, name) == 0) {
            return state;
        }
    }
    ADD_FAILURE() << "no start state \"" << name << "\"";
    // Static because a reference to it is returned; its empty value list makes Arrange do nothing.
    static const StartState none = {"", "", {}};
    return none;
}

void Arrange(const StartState& state) {
    for (const StartValue& value : state.values) {
        HKEY key = nullptr;
        // A failed assertion leaves Arrange at once, so the state's later values are not written,
        // but the calling test runs on unless it checks for a fatal failure.
        ASSERT_EQ(RegCreateKeyExA(value.root, value.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << value.key;
        // False for entries that need only their key, such as Extra\Deeper below the component:
        // the call above has already created both levels.
        if (value.type != REG_NONE || !value.data.empty()) {
            // The wide call stores text data as given, in UTF-16, as reg import does.
            EXPECT_EQ(RegSetValueExW(key, cordreg::Widen(value.name).c_str(), 0, value.type,
                                     reinterpret_cast<const BYTE*>(value.data.data()),
                                     static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS)
                << value.key << " " << (value.name != nullptr ? value.name : "(default)");
        }
        RegCloseKey(key);
    }
}

} // namespace testsupport
