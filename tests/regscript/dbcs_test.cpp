// Double-byte text under code page 932 (LANG=ja_JP.UTF-8): lead bytes before the terminating
// zero, trail bytes that look like backslashes, double-byte names and values.
#include "regscript/script_engine_internal.h"
#include "script_test_support.h"
#include "support/registry_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace cordreg;
using namespace regscripttest;
using testsupport::RegistrySandbox;

namespace {

// Code page 932 texts.
const std::string kHyou = "\x95\x5c";           // a character whose trail byte is a backslash
const std::string kHyouji = "\x95\x5c\x8e\xa6"; // two characters, the first as above
const std::string kSo = "\x83\x5c";             // another backslash trail byte
const std::string kA = "\x82\xa0";              // a plain double-byte character
const char kLoneLead = '\x81';

class DoubleByteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 932u) << "run with LANG=ja_JP.UTF-8"; }
};

// A text whose terminating zero is the last byte before a page that cannot be read: any step
// past the end faults.
class GuardedText {
public:
    explicit GuardedText(const std::string& bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
        text_ = base_ + page_ - (bytes.size() + 1);
        std::memcpy(text_, bytes.c_str(), bytes.size() + 1);
    }
    ~GuardedText() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const char* get() const { return text_; }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
    char* text_ = nullptr;
};

TEST_F(DoubleByteTest, ExpansionStopsAtTheEndAfterALeadByte) {
    ReplacementMap map;
    ASSERT_EQ(map.Add(L"VERSION", L"1.4.1"), S_OK);
    const struct {
        std::string text;
        HRESULT result;
        std::string expanded;
    } kCases[] = {
        {std::string("ab") + kLoneLead, S_OK, std::string("ab") + kLoneLead},
        {"%VERSION%" + std::string(1, kLoneLead), S_OK, "1.4.1" + std::string(1, kLoneLead)},
        {std::string(1, kLoneLead), S_OK, std::string(1, kLoneLead)},
        {"%VER" + std::string(1, kLoneLead), DISP_E_EXCEPTION, ""}, // the name runs to the end
        {"x" + kHyou + "%%" + kA, S_OK, "x" + kHyou + "%" + kA},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        GuardedText text(c.text);
        ScriptInterpreter interpreter(&map);
        char* out = nullptr;
        EXPECT_EQ(interpreter.ExpandScript(text.get(), &out), c.result);
        EXPECT_EQ(out != nullptr ? std::string(out) : std::string(), c.expanded);
        CoTaskMemFree(out);
    }
}

TEST_F(DoubleByteTest, TokensStopAtTheEndAfterALeadByte) {
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } kCases[] = {
        {std::string("word") + kLoneLead, {std::string("word") + kLoneLead}},
        {"'" + kA + "''" + kA + "' x" + kLoneLead,
         {kA + "'" + kA, "x" + std::string(1, kLoneLead)}},
        {std::string("'quoted") + kLoneLead, {}}, // never closed
        {"a " + std::string(1, kLoneLead), {"a", std::string(1, kLoneLead)}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        GuardedText text(c.text);
        ScriptInterpreter interpreter(nullptr);
        interpreter.set_position(text.get());
        std::vector<std::string> tokens;
        TokenBuffer token;
        HRESULT result;
        while ((result = interpreter.ReadToken(token)) == S_OK) {
            tokens.push_back(token);
        }
        EXPECT_EQ(result, DISP_E_EXCEPTION);
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST_F(DoubleByteTest, QuotedTokenLimitCountsBytes) {
    // 2047 double-byte characters are 4094 bytes and fit; one single byte more does not.
    std::string fits;
    for (int i = 0; i < 2047; ++i) {
        fits += kA;
    }
    ScriptInterpreter interpreter(nullptr);
    TokenBuffer token;
    const std::string good = "'" + fits + "'";
    interpreter.set_position(good.c_str());
    EXPECT_EQ(interpreter.ReadToken(token), S_OK);
    EXPECT_EQ(std::string(token), fits);
    const std::string bad = "'" + fits + "x'";
    interpreter.set_position(bad.c_str());
    EXPECT_EQ(interpreter.ReadToken(token), DISP_E_EXCEPTION);
}

TEST_F(DoubleByteTest, ScriptEndingInALeadByteFailsCleanly) {
    RegistrySandbox sandbox;
    for (const bool mode : {true, false}) {
        GuardedText text("HKCU { A" + std::string(1, kLoneLead));
        ReplacementMap map;
        ScriptInterpreter interpreter(&map);
        EXPECT_EQ(interpreter.Run(text.get(), mode), DISP_E_EXCEPTION);
    }
    EXPECT_TRUE(Snapshot(HKEY_CURRENT_USER).empty());
}

TEST_F(DoubleByteTest, BackslashTrailBytesAreNotBackslashes) {
    EXPECT_FALSE(HasBackslash(kHyouji.c_str()));
    EXPECT_FALSE(HasBackslash((kSo + kHyou).c_str()));
    EXPECT_TRUE(HasBackslash((kHyou + "\\x").c_str()));
    RegistrySandbox sandbox;
    const std::string script = "HKCU { " + kHyouji + " = s '" + kSo + "' { val " + kHyou +
                               " = s 'x" + kSo + "' " + kSo + " } }";
    ASSERT_EQ(RunText(script.c_str(), true), S_OK);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), kHyouji + "\n" + kHyouji + "\\" + kSo + "\n" + kHyouji +
                                               "|@=S:" + kSo + "\n" + kHyouji + "|" + kHyou +
                                               "=S:x" + kSo + "\n");
    ASSERT_EQ(RunText(script.c_str(), false), S_OK);
    EXPECT_TRUE(Snapshot(HKEY_CURRENT_USER).empty());
}

TEST_F(DoubleByteTest, ReplacementValuesAreConvertedOnce) {
    ReplacementMap map;
    ASSERT_EQ(map.Add(L"PATH", L"C:\\\x65e5\x672c\\\x8868"), S_OK); // C:\日本\表
    ScriptInterpreter interpreter(&map);
    char* out = nullptr;
    ASSERT_EQ(interpreter.ExpandScript("[%path%]", &out), S_OK);
    EXPECT_EQ(std::string(out), "[C:\\\x93\xfa\x96\x7b\\" + kHyou + "]");
    CoTaskMemFree(out);
    EXPECT_EQ(std::wstring(map.Find("PATH")), L"C:\\\x65e5\x672c\\\x8868");
}

TEST_F(DoubleByteTest, KeyNameLongerThanItsBufferIsNeverDeletedByACutName) {
    // 150 double-byte characters: 300 bytes, a name the registry takes, that the 260-byte
    // key-name buffer of an unregister walk cannot hold.
    std::string longName;
    for (int i = 0; i < 150; ++i) {
        longName += kA;
    }
    // What lstrcpynA leaves in the buffer: 259 bytes, ending in a lone lead byte. The key that
    // this cut name designates (whatever the registry's conversion makes of the lone byte) is
    // arranged through the same name, as is the key of the whole characters that fit.
    const std::string cut = longName.substr(0, 259);
    const std::string cutWhole = longName.substr(0, 258);
    RegistrySandbox sandbox;
    const std::string script = "HKCU { '" + longName + "' }";
    ASSERT_EQ(RunText(script.c_str(), true), S_OK) << "register mode takes the long name";
    testsupport::CreateKey(HKEY_CURRENT_USER, cut.c_str());
    // Only the cut name reaches that key again (Wine names it with a trailing U+0000, which the
    // sandbox's tree deletion cannot enumerate); it goes before the sandbox does.
    struct CutKeyRemover {
        const std::string& name;
        ~CutKeyRemover() { RegDeleteKeyA(HKEY_CURRENT_USER, name.c_str()); }
    } remover{cut};
    testsupport::CreateKey(HKEY_CURRENT_USER, cutWhole.c_str());
    EXPECT_EQ(RunText(script.c_str(), false), S_OK);
    EXPECT_TRUE(testsupport::KeyExists(HKEY_CURRENT_USER, longName.c_str()));
    EXPECT_TRUE(testsupport::KeyExists(HKEY_CURRENT_USER, cut.c_str()))
        << "no key is deleted through a cut name";
    EXPECT_TRUE(testsupport::KeyExists(HKEY_CURRENT_USER, cutWhole.c_str()));
}

// A 150-character name is 300 bytes in code page 932: more than the 255 bytes that a name of 255
// single-byte characters needs. ForceRemove and Delete must remove such a subkey like any other.
TEST_F(DoubleByteTest, ForceRemoveAndDeleteTakeSubkeysWithLongDoubleByteNames) {
    std::string longName;
    for (int i = 0; i < 150; ++i) {
        longName += kA;
    }
    const struct {
        const char* script;
        bool remains; // A itself, empty
    } kCases[] = {
        {"HKCU { ForceRemove A { } }", true},
        {"HKCU { Delete A }", false},
        {"HKCU { ForceRemove A }", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.script);
        RegistrySandbox sandbox;
        Arrange(HKEY_CURRENT_USER, {"A|v=S:1", ("A\\" + longName + "|w=S:2").c_str(),
                                    ("A\\" + longName + "\\Deeper").c_str(), "A\\Short"});
        EXPECT_EQ(RunText(c.script, true), S_OK);
        EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), c.remains ? "A\n" : "");
    }
}

} // namespace

// CharSpan steps as user32's CharNextA does, for every byte before every kind of next byte.
TEST_F(DoubleByteTest, CharSpanStepsAsCharNextA) {
    const char nexts[] = {'\0', 'a', '\\', '\x5c', '\x81', '\xa0', '\xfe'};
    for (int first = 1; first < 256; ++first) {
        for (const char next : nexts) {
            const char text[] = {static_cast<char>(first), next, '\0'};
            const size_t expected = static_cast<size_t>(CharNextA(text) - text);
            EXPECT_EQ(CharSpan(text), expected) << "bytes " << first << ", " << int(next);
        }
    }
    EXPECT_EQ(CharSpan(""), 0u);
}
