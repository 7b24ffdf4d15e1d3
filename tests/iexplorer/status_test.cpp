// Internet Explorer status and the "JavaHome" copy, from the core, over hostile registry contents.
#include "iexplorer/iexplorer.h"
#include "support/registry_paths.h"
#include "support/handle_audit.h"
#include "support/key_access.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace testsupport;

namespace {

// Stores bytes as the default value of "TreatAs", exactly as given. RegSetValueExA counts a zero
// that directly follows string data as the data's own, so a nonzero byte follows them here.
void SetTreatAsBytes(const std::string& bytes) {
    const std::string guarded = bytes + 'Z';
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kTreatAs, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(guarded.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A class id followed by filler up to length bytes, none of them zero.
std::string Padded(const char* clsid, size_t length) {
    std::string text(clsid);
    text.resize(length, 'x');
    return text;
}

enum Settings { kNoSettingsKey = -2, kNoUseValue = -1 };

struct StatusRow {
    const char* what;
    bool treatAsKey;
    const char* treatAs; // null: the key has no default value
    int use;             // the stored "UseJava2IExplorer", or a Settings case
    int isDefault;
    int isNewer;
};

const StatusRow kStatusRows[] = {
    {"no TreatAs key", false, nullptr, 1, 0, 0},
    {"TreatAs without default value", true, nullptr, 1, 0, 0},
    {"own class id", true, kOwnClsid, 1, 1, 0},
    {"own class id in lower case", true, "{cafeefac-0014-0001-0000-abcdeffedcbb}", 1, 1, 0},
    {"own class id, switch 0", true, kOwnClsid, 0, 0, 0},
    {"own class id, switch 2", true, kOwnClsid, 2, 0, 0},
    {"own class id, switch missing", true, kOwnClsid, kNoUseValue, 0, 0},
    {"own class id, no settings key", true, kOwnClsid, kNoSettingsKey, 0, 0},
    {"later release", true, "{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}", 1, 0, 1},
    {"later release in lower case", true, "{cafeefac-0015-0000-0000-abcdeffedcbb}", 1, 0, 1},
    {"earlier release", true, "{CAFEEFAC-0013-0001-0000-ABCDEFFEDCBB}", 1, 0, 0},
    {"Internet Explorer's own class", true, "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}", 1, 0, 0},
    {"empty text", true, "", 1, 0, 0},
};

void Arrange(const StatusRow& row) {
    CreateKey(HKEY_CLASSES_ROOT, kAppletClass);
    if (row.treatAsKey) {
        CreateKey(HKEY_CLASSES_ROOT, kTreatAs);
    }
    if (row.treatAs != nullptr) {
        SetString(HKEY_CLASSES_ROOT, kTreatAs, nullptr, row.treatAs);
    }
    if (row.use == kNoUseValue) {
        CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
    } else if (row.use != kNoSettingsKey) {
        SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", static_cast<DWORD>(row.use));
    }
}

TEST(IExplorerStatus, AnswersFromTreatAsAndSwitch) {
    for (const StatusRow& row : kStatusRows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        Arrange(row);
        HandleAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), row.isDefault);
        EXPECT_TRUE(audit.Balanced());
        if (!row.treatAsKey) {
            // Only the applet class's two levels: the settings key is not looked at.
            EXPECT_EQ(audit.Opened(HandleKind::Registry), 2);
        }
        audit.Reset();
        EXPECT_EQ(cordreg::IsNewerPluginRegistered(), row.isNewer);
        EXPECT_TRUE(audit.Balanced());
    }
}

TEST(IExplorerStatus, TreatAsMustEndWithinTheBuffer) {
    struct Row {
        const char* what;
        std::string stored;
        int isNewer;
    } const rows[] = {
        // 1023 characters and the zero fill the 1024-byte buffer exactly: readable.
        {"1023 characters", Padded("{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}", 1023) + '\0', 1},
        // 1024 bytes without a zero fit but cannot end in the buffer: unreadable, never
        // compared past the buffer's end.
        {"1024 bytes, no zero", Padded("{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}", 1024), 0},
        {"1025 bytes", Padded("{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}", 1024) + '\0', 0},
        {"4000 bytes", Padded("{CAFEEFAC-0014-0002-0000-ABCDEFFEDCBB}", 3999) + '\0', 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        SetTreatAsBytes(row.stored);
        std::string stored;
        ASSERT_TRUE(ReadValue(HKEY_CLASSES_ROOT, kTreatAs, nullptr, &stored, nullptr));
        ASSERT_EQ(stored.size(), row.stored.size());
        SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", 1);
        HandleAudit audit(GetModuleHandleA(nullptr));
        char buffer[1024];
        EXPECT_EQ(cordreg::ReadAppletTreatAs(buffer, sizeof(buffer)), row.isNewer == 1);
        EXPECT_EQ(cordreg::IsNewerPluginRegistered(), row.isNewer);
        EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 0);
        EXPECT_TRUE(audit.Balanced());
    }
}

TEST(IExplorerStatus, ReadAppletTreatAsTerminatesWhatItReads) {
    RegistrySandbox sandbox;
    SetTreatAsBytes(kOwnClsid); // stored without its zero
    SetDword(HKEY_LOCAL_MACHINE, kPluginKey, "UseJava2IExplorer", 1);

    char buffer[1024 + 16];
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_TRUE(cordreg::ReadAppletTreatAs(buffer, 1024));
    EXPECT_STREQ(buffer, kOwnClsid);
    EXPECT_EQ(std::string(buffer + 1024, 16), std::string(16, 'X')) << "wrote past the size";
    EXPECT_EQ(cordreg::IsJava2IExplorerDefault(), 1);

    // Too small for the text: the read fails and the buffer holds no text.
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_FALSE(cordreg::ReadAppletTreatAs(buffer, 10));
    EXPECT_EQ(std::string(buffer + 10, 16), std::string(16, 'X'));
    EXPECT_FALSE(cordreg::ReadAppletTreatAs(nullptr, 1024));
    EXPECT_FALSE(cordreg::ReadAppletTreatAs(buffer, 0));
}

// EnsurePluginJavaHome ---------------------------------------------------------------------------

struct JavaHomeRow {
    const char* what;
    bool orvane;               // HKLM\SOFTWARE\Orvane exists
    bool pluginKey;            // the settings key exists (with Cordane)
    const char* existing;      // the settings key's own "JavaHome", or null
    const std::string runtime; // the runtime's "JavaHome" with its zero; empty: no runtime key
    int result;
    const char* after; // the settings key's "JavaHome" afterwards; null: none
};

const std::string kLong255 = std::string("C:\\") + std::string(252, 'j');
const std::string kLong256 = std::string("C:\\") + std::string(253, 'j');

const JavaHomeRow kJavaHomeRows[] = {
    {"no Orvane key", false, false, nullptr, "", 0, nullptr},
    {"copied into new levels", true, false, nullptr, std::string("C:\\jre 1.4.1\0", 13), 1,
     "C:\\jre 1.4.1"},
    {"copied into existing key", true, true, nullptr, std::string("D:\\rt\0", 6), 1, "D:\\rt"},
    {"existing value kept", true, true, "E:\\mine", std::string("D:\\rt\0", 6), 1, "E:\\mine"},
    {"existing value kept, no runtime", true, true, "E:\\mine", "", 1, "E:\\mine"},
    {"no runtime key", true, true, nullptr, "", 0, nullptr},
    {"255 characters", true, true, nullptr, kLong255 + '\0', 1, kLong255.c_str()},
    {"256 characters", true, true, nullptr, kLong256 + '\0', 0, nullptr},
    {"256 characters, no zero", true, true, nullptr, kLong256, 0, nullptr},
    {"stored without zero", true, true, nullptr, "C:\\j", 1, "C:\\j"},
};

TEST(EnsurePluginJavaHome, CopiesOnlyWhenMissing) {
    for (const JavaHomeRow& row : kJavaHomeRows) {
        SCOPED_TRACE(row.what);
        RegistrySandbox sandbox;
        if (row.orvane) {
            CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
        } else {
            CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE");
        }
        if (row.pluginKey) {
            CreateKey(HKEY_LOCAL_MACHINE, kPluginKey);
        }
        if (row.existing != nullptr) {
            SetString(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", row.existing);
        }
        if (!row.runtime.empty()) {
            SetBinary(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", row.runtime.data(),
                      static_cast<DWORD>(row.runtime.size()));
        }
        HandleAudit audit(GetModuleHandleA(nullptr));
        EXPECT_EQ(cordreg::EnsurePluginJavaHome(), row.result == 1);
        EXPECT_TRUE(audit.Balanced());
        if (row.after == nullptr) {
            EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome"));
        } else {
            std::string data;
            DWORD type = 0;
            ASSERT_TRUE(ReadValue(HKEY_LOCAL_MACHINE, kPluginKey, "JavaHome", &data, &type));
            EXPECT_EQ(data, std::string(row.after) + '\0') << "REG_SZ with its zero";
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        }
        // The levels are created before the runtime is looked at, but never "Orvane" itself.
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kPluginKey), row.orvane);
    }
}

TEST(EnsurePluginJavaHome, FailsWhenOrvaneRefusesWriting) {
    RegistrySandbox sandbox;
    SetString(HKEY_LOCAL_MACHINE, kRuntimeKey, "JavaHome", "C:\\jre");
    DeniedKey denied(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane");
    HandleAudit audit(GetModuleHandleA(nullptr));
    EXPECT_FALSE(cordreg::EnsurePluginJavaHome());
    EXPECT_TRUE(audit.Balanced());
    EXPECT_EQ(audit.Opened(HandleKind::Registry), 1);
}

} // namespace
