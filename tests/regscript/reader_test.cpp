// Replacements, expansion, the token reader and the interpreter's lookup tables, linked from the
// core.
#include "regscript/script_engine_internal.h"

#include "common/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cordreg;

namespace {

// Expands text with a fixed set of replacements; "(failed)" stands for a null output.
struct Expansion {
    HRESULT result;
    std::string text;
};

// The text stays "(failed)" only if ExpandScript stores null in its output. Any other output is
// copied into the string and then released with CoTaskMemFree, because the caller owns the buffer.
Expansion Expand(const ReplacementMap& map, const std::string& script) {
    ScriptInterpreter interpreter(&map);
    // Starts as a non-null junk pointer, so a failing ExpandScript has to clear the output itself.
    // If it left the pointer alone, the check below would take it for a string.
    char* out = reinterpret_cast<char*>(1);
    Expansion expansion{interpreter.ExpandScript(script.c_str(), &out), "(failed)"};
    if (out != nullptr) {
        expansion.text = out;
        CoTaskMemFree(out);
    }
    return expansion;
}

class ExpandScriptTest : public ::testing::Test {
protected:
    // Add accepts a name that is already present in another case, so "DUP" and "dup" both return
    // S_OK. The "%Dup%" row then shows that lookup ignores case and that the earlier entry wins.
    void SetUp() override {
        ASSERT_EQ(map_.Add(L"VERSION", L"1.4.1"), S_OK);
        ASSERT_EQ(map_.Add(L"DUP", L"first"), S_OK);
        ASSERT_EQ(map_.Add(L"dup", L"second"), S_OK);
        ASSERT_EQ(map_.Add(L"PCT", L"50%"), S_OK);
        ASSERT_EQ(map_.Add(L"EMPTY", L""), S_OK);
        // These two names sit on either side of the length limit for a name between percent signs.
        // Add takes both, but expansion finds the one of 31 characters and answers E_FAIL for the
        // one of 32, even though it is in the map.
        ASSERT_EQ(map_.Add(std::wstring(31, L'N').c_str(), L"thirty-one"), S_OK);
        ASSERT_EQ(map_.Add(std::wstring(32, L'N').c_str(), L"thirty-two"), S_OK);
        // "%LONG%%LONG%" is 12 characters of script and gives 2000 of output, so a buffer sized
        // from the script has to grow while values are being copied.
        ASSERT_EQ(map_.Add(L"LONG", std::wstring(1000, L'v').c_str()), S_OK);
    }
    ReplacementMap map_;
};

TEST_F(ExpandScriptTest, Table) {
    // Percent signs are taken from left to right. In "%%%VERSION%%%" the first pair gives "%",
    // then %VERSION% gives "1.4.1", and the last pair gives "%". An unknown name or a percent sign
    // without a partner gives DISP_E_EXCEPTION, and text already expanded before it is dropped,
    // while a name that is too long gives E_FAIL.
    const struct {
        std::string script;
        HRESULT result;
        std::string text;
    } kCases[] = {
        {"", S_OK, ""},
        {"a%%b", S_OK, "a%b"},
        {"%%%VERSION%%%", S_OK, "%1.4.1%"},
        {"v=%VERSION%;", S_OK, "v=1.4.1;"},
        {"%version%", S_OK, "1.4.1"},
        {"%Dup%", S_OK, "first"},
        {"%PCT%%%", S_OK, "50%%"}, // a value is not scanned again
        {"[%EMPTY%]", S_OK, "[]"},
        {"%" + std::string(31, 'n') + "%", S_OK, "thirty-one"},
        {"%" + std::string(32, 'N') + "%", E_FAIL, "(failed)"},
        {"%" + std::string(200, 'N') + "%", E_FAIL, "(failed)"},
        {"x%UNKNOWN%y", DISP_E_EXCEPTION, "(failed)"},
        {"100%", DISP_E_EXCEPTION, "(failed)"},
        {"a %VERSION", DISP_E_EXCEPTION, "(failed)"},
        {"%VERSION% then %UNKNOWN%", DISP_E_EXCEPTION, "(failed)"},
        {"%LONG%%LONG%", S_OK, std::string(2000, 'v')}, // grows far past twice the script
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.script.substr(0, 60));
        const Expansion expansion = Expand(map_, c.script);
        EXPECT_EQ(expansion.result, c.result);
        EXPECT_EQ(expansion.text, c.text);
    }
}

// Each round adds 11 characters of script and 7 of output, so 220000 characters shrink to 140000.
// The full comparison would show a piece lost or repeated anywhere in the many replacements.
TEST_F(ExpandScriptTest, LongScriptExpandsWhole) {
    std::string script;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        script += "k%VERSION% ";
        expected += "k1.4.1 ";
    }
    const Expansion expansion = Expand(map_, script);
    EXPECT_EQ(expansion.result, S_OK);
    EXPECT_EQ(expansion.text, expected);
}

TEST(ReplacementMapTest, GrowsKeepsOrderAndClears) {
    ReplacementMap map;
    EXPECT_EQ(map.count(), 0u);
    EXPECT_EQ(map.capacity(), 10u);
    // 25 entries exceed the starting capacity of 10, so the map must grow at least once and carry
    // its earlier entries over.
    for (int i = 0; i < 25; ++i) {
        const std::wstring name = L"N" + std::to_wstring(i);
        const std::wstring value = L"v" + std::to_wstring(i);
        // Both strings die at the end of this round, so the lookups further down work only if the
        // map keeps its own copies.
        ASSERT_EQ(map.Add(name.c_str(), value.c_str()), S_OK);
    }
    EXPECT_EQ(map.count(), 25u);
    // Only a lower bound is checked, which leaves the growth step free to change.
    EXPECT_GE(map.capacity(), 25u);
    for (int i = 0; i < 25; ++i) {
        // Looked up in lower case although added in upper case. Names such as N1 and N10 share a
        // prefix, so a match must cover the whole name.
        const std::string name = "n" + std::to_string(i);
        const wchar_t* value = map.Find(name.c_str());
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::wstring(value), L"v" + std::to_wstring(i));
    }
    // The names run from N0 to N24, so N25 is the first one absent.
    EXPECT_EQ(map.Find("N25"), nullptr);
    EXPECT_EQ(map.Find(""), nullptr);
    map.Clear();
    EXPECT_EQ(map.count(), 0u);
    EXPECT_EQ(map.Find("N0"), nullptr);
    EXPECT_EQ(map.Add(L"again", L"x"), S_OK) << "a cleared map is reusable";
    EXPECT_EQ(std::wstring(map.Find("AGAIN")), L"x");
}

TEST(ReplacementMapTest, RefusesNullAndFindsLongNames) {
    ReplacementMap map;
    EXPECT_EQ(map.Add(nullptr, L"x"), E_INVALIDARG);
    EXPECT_EQ(map.Add(L"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(map.count(), 0u);
    // Find itself has no 31-character limit; that rule belongs to the expansion of %name%. A name
    // one character shorter than the stored one must not match as a prefix.
    const std::wstring longName(1000, L'L');
    ASSERT_EQ(map.Add(longName.c_str(), L"long"), S_OK);
    EXPECT_EQ(std::wstring(map.Find(std::string(1000, 'l').c_str())), L"long");
    EXPECT_EQ(map.Find(std::string(999, 'l').c_str()), nullptr);
}

// Reads tokens until the first failure; the failure ends the list as its HRESULT.
struct Tokens {
    std::vector<std::string> tokens;
    HRESULT end;
};

// Reads the text as it stands, without expansion, so no replacement map is needed. The interpreter
// is given a pointer into the caller's string, which outlives the loop.
Tokens ReadAll(const std::string& text) {
    ScriptInterpreter interpreter(nullptr);
    interpreter.set_position(text.c_str());
    Tokens result{{}, S_OK};
    TokenBuffer token;
    // Running out of text is a failure too, so the loop needs no separate end check. An empty
    // quoted token returns S_OK and is kept as an empty string, which sets it apart from the end.
    while ((result.end = interpreter.ReadToken(token)) == S_OK) {
        result.tokens.push_back(token);
    }
    return result;
}

TEST(ReadTokenTest, Table) {
    // Inside quotes a doubled quote stands for one: "'a''' b" opens, reads a, turns the next two
    // quotes into one and closes on the last, giving "a'" and then "b". A quote within a bare word
    // is an ordinary character, and braces are separate tokens only when whitespace sets them
    // apart. A bare word may have 4095 characters but a quoted one only 4094; one more fails the
    // read, so the "t" after it is not reached.
    const struct {
        std::string text;
        std::vector<std::string> tokens;
        HRESULT end;
    } kCases[] = {
        {"'it''s here' next", {"it's here", "next"}, DISP_E_EXCEPTION},
        {"''", {""}, DISP_E_EXCEPTION},
        {"'' ''", {"", ""}, DISP_E_EXCEPTION},
        {"''''", {"'"}, DISP_E_EXCEPTION},
        {"'a''' b", {"a'", "b"}, DISP_E_EXCEPTION},
        {"'a'b", {"a", "b"}, DISP_E_EXCEPTION},
        {"it's", {"it's"}, DISP_E_EXCEPTION},
        {"a=b", {"a=b"}, DISP_E_EXCEPTION},
        {"{A} { } }x", {"{A}", "{", "}", "}x"}, DISP_E_EXCEPTION},
        {"'Java VM' = s '{x} y'", {"Java VM", "=", "s", "{x} y"}, DISP_E_EXCEPTION},
        {"\t\r\n x \t\r\n", {"x"}, DISP_E_EXCEPTION},
        {"a\fb\vc", {"a\fb\vc"}, DISP_E_EXCEPTION}, // only four bytes are whitespace
        {"", {}, DISP_E_EXCEPTION},
        {"   ", {}, DISP_E_EXCEPTION},
        {"ok 'unclosed", {"ok"}, DISP_E_EXCEPTION},
        {"'closed'''", {"closed'"}, DISP_E_EXCEPTION},
        {"'open''", {}, DISP_E_EXCEPTION}, // the last quote pair is a doubled quote
        {"'" + std::string(4094, 'q') + "' t", {std::string(4094, 'q'), "t"}, DISP_E_EXCEPTION},
        {"'" + std::string(4095, 'q') + "' t", {}, DISP_E_EXCEPTION},
        {std::string(4095, 'w') + " t", {std::string(4095, 'w'), "t"}, DISP_E_EXCEPTION},
        {std::string(4096, 'w') + " t", {}, DISP_E_EXCEPTION},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const Tokens read = ReadAll(c.text);
        EXPECT_EQ(read.tokens, c.tokens);
        EXPECT_EQ(read.end, c.end);
    }
}

// A quote ends a token unless another quote follows it directly. The end of the string counts as
// an end, and text that does not start with a quote is not one.
TEST(ReadTokenTest, QuoteEnd) {
    EXPECT_TRUE(ScriptInterpreter::IsQuoteEnd("' x"));
    EXPECT_TRUE(ScriptInterpreter::IsQuoteEnd("'"));
    EXPECT_FALSE(ScriptInterpreter::IsQuoteEnd("''"));
    EXPECT_FALSE(ScriptInterpreter::IsQuoteEnd("x'"));
    EXPECT_FALSE(ScriptInterpreter::IsQuoteEnd(""));
}

TEST(LookupTest, RootKeysInAnyCase) {
    // Short and long names map to the same handles, and the whole name must match. "HKCU{" is one
    // character too long and "HKEY_CURRENT" is only the beginning of two valid names, so both give
    // null.
    const struct {
        const char* name;
        HKEY key;
    } kCases[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkcu", HKEY_CURRENT_USER},
        {"HkLm", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKDD", HKEY_DYN_DATA},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"hkey_current_user", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKXX", nullptr},
        {"HKCU{", nullptr},
        {"HKEY_CURRENT", nullptr},
        {"", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LookupRootKey(c.name), c.key);
    }
}

TEST(LookupTest, ValueTypesAndHexDigits) {
    // The whole token must be the one letter, so "SZ" is refused despite its S, and "'s'" because
    // its quotes are still there. The type in the rows marked false is a filler that is not
    // compared.
    const struct {
        const char* letter;
        bool found;
        VARTYPE type;
    } kTypes[] = {
        {"S", true, VT_BSTR}, {"s", true, VT_BSTR}, {"D", true, VT_UI4}, {"d", true, VT_UI4},
        {"B", true, VT_UI1},  {"b", true, VT_UI1},  {"SZ", false, 0},    {"", false, 0},
        {"x", false, 0},      {"'s'", false, 0},
    };
    for (const auto& c : kTypes) {
        SCOPED_TRACE(c.letter);
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(LookupValueType(c.letter, &type), c.found);
        if (c.found) {
            EXPECT_EQ(type, c.type);
        }
    }
    const std::string digits = "0123456789abcdefABCDEF";
    // Paired with digits by index: 'a' at index 10 and 'A' at index 16 both give 10.
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
    }
    // A character that is not a hex digit gives 0, the same as '0'. The list holds the direct
    // neighbours of the digit and letter ranges, such as '/' and ':' around 0-9, and '\xff', which
    // is negative where char is signed.
    for (const char other : {'g', 'G', 'x', ' ', '\0', '/', ':', '@', '`', '\xff'}) {
        EXPECT_EQ(HexDigitValue(other), 0) << static_cast<int>(other);
    }
}

TEST(LastErrorTest, NeverSuccess) {
    // HRESULT_FROM_WIN32(0) is S_OK, so converting a zero error code directly would report a
    // failed call as a success.
    SetLastError(0);
    EXPECT_EQ(LastErrorResult(), E_FAIL) << "a failure without an error is still a failure";
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(LastErrorResult(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    // Written as a number so the macro is not tested against itself: 0x8007 marks a Win32 failure
    // and 0x716 is error 1814.
    EXPECT_EQ(LastErrorResult(), static_cast<HRESULT>(0x80070716));
}

} // namespace
