// Reads the resources of the built cordreg.dll back and compares them with what the library ships.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/loaded_module.h"
#include "support/translated_texts.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The scripts as they read with the tabs shown as four spaces and lines ended by LF alone;
// ExpectedScript turns them into the stored form.
const char kScript101[] = R"(HKCR
{
    NoRemove CLSID
    {
        NoRemove {08B0E5C0-4FCB-11CF-AAA5-00401C608501}
        {
            TreatAs = s '%KVA_IEXPLORER_APPLET_CLSID%'
        }
    }
}

HKCU
{
    NoRemove Software
    {
        NoRemove Microsoft
        {
            NoRemove 'Java VM'
            {
                val EnableJavaConsole = d '00000000'
            }
        }
    }
}

HKLM
{
    NoRemove SOFTWARE
    {
        NoRemove Microsoft
        {
            NoRemove 'Active Setup'
            {
                NoRemove 'Installed Components'
                {
                    NoRemove '{08B0E5C0-4FCB-11CF-AAA5-00401C608500}' = s 'Java (Orvane)'
                    {
                        val ComponentID = s 'JAVAVM'
                        val IsInstalled = d '00000001'
                        val KeyFileName = s '%MODULE%'
                        val Version = s '5,0,3802,0'
                        val Locale = s 'EN'
                    }
                }
            }

            NoRemove 'Internet Explorer'
            {
                NoRemove AdvancedOptions
                {
                    NoRemove JAVA_ORVANE
                    {
                        val Text = s ''
                        val Type = s 'group'
                        val Bitmap = s '%MODULE%,1000'

                        NoRemove SELECT
                        {
                            val RegPath = s 'Software\Orvane\Cordane\%VERSION%'
                            val Text = s ''
                            val Type = s 'checkbox'
                            val ValueName = s 'UseJava2IExplorer'
                            val HKeyRoot = d '2147483650'
                            val CheckedValue = d '00000001'
                            val DefaultValue = d '00000001'
                            val UncheckedValue = d '00000000'
                        }
                    }
                }

                NoRemove Extensions
                {
                    NoRemove {08B0E5C0-4FCB-11CF-AAA5-00401C608501}
                    {
                        val MenuText = s ''
                        val CLSID = s '{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}'
                        val ClsidExtension = s '{08B0E5C0-4FCB-11CF-AAA5-00401C608501}'
                    }
                }
            }
        }

        NoRemove Orvane
        {
            NoRemove 'Cordane'
            {
                NoRemove '%VERSION%'
                {
                    val UseJava2IExplorer = d '00000001'
                }
            }
        }
    }
}
)";

// Counterpart of kScript101 over the same keys: UseJava2IExplorer goes to 0 instead of 1, and
// TreatAs, JAVA_ORVANE and the Extensions key stand under ForceRemove with an empty body where
// kScript101 fills them in.
const char kScript102[] = R"(HKCR
{
    NoRemove CLSID
    {
        NoRemove {08B0E5C0-4FCB-11CF-AAA5-00401C608501}
        {
            ForceRemove TreatAs
            {
            }
        }
    }
}

HKLM
{
    NoRemove SOFTWARE
    {
        NoRemove Microsoft
        {
            NoRemove 'Internet Explorer'
            {
                NoRemove AdvancedOptions
                {
                    ForceRemove JAVA_ORVANE
                    {
                    }
                }

                NoRemove Extensions
                {
                    ForceRemove {08B0E5C0-4FCB-11CF-AAA5-00401C608501}
                    {
                    }
                }
            }
        }

        NoRemove Orvane
        {
            NoRemove 'Cordane'
            {
                NoRemove '%VERSION%'
                {
                    val UseJava2IExplorer = d '00000000'
                }
            }
        }
    }
}
)";

// Leading groups of four spaces become tabs, LF becomes CR LF.
std::string ExpectedScript(const char* shown) {
    std::string out;
    // Stays true while groups of four are taken, so eight leading spaces give two tabs. The first
    // other character clears it, and spaces further along the line are copied as they are.
    bool lineStart = true;
    for (const char* p = shown; *p != '\0'; ++p) {
        // strncmp stops at the terminating zero, so the look ahead does not run past the text when
        // fewer than four characters are left.
        if (lineStart && std::strncmp(p, "    ", 4) == 0) {
            out += '\t';
            // Three here and one from the loop's own increment make up the four spaces.
            p += 3;
            continue;
        }
        lineStart = false;
        if (*p == '\n') {
            out += "\r\n";
            lineStart = true;
        } else {
            out += *p;
        }
    }
    return out;
}

// Copies a resource out of the module by its exact size. A resource that is missing and one that
// is empty both come back as an empty string, so callers check for emptiness or size before they
// look at the content.
std::string ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const void* data = LockResource(loaded);
    if (data == nullptr)
        return {};
    // The length is passed because resource data need not end in a zero; it also keeps zeros
    // inside the data, which the search for '\0' in ScriptsAreStoredExactly depends on.
    return std::string(static_cast<const char*>(data), size);
}

// The set travels through param, and TRUE keeps the enumeration going to the last language. Order
// is lost in the set, so the comparison does not depend on how the resources are laid out.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::set<LANGID>*>(param)->insert(language);
    return TRUE;
}

BOOL CALLBACK CollectIntName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* names = reinterpret_cast<std::vector<UINT_PTR>*>(param);
    // A name is either a 16-bit id or a pointer to text. Text becomes the all-ones value, which no
    // 16-bit id can equal, so a resource with a text name makes the comparison fail instead of
    // going unnoticed.
    names->push_back(IS_INTRESOURCE(name) ? reinterpret_cast<UINT_PTR>(name) : ~UINT_PTR{0});
    return TRUE;
}

// Decodes one RT_STRING block: sixteen counted UTF-16 strings.
bool DecodeStringBlock(const void* data, DWORD size, std::vector<std::wstring>* texts) {
    const auto* p = static_cast<const WCHAR*>(data);
    // Lengths and positions are in UTF-16 units, not bytes. With a size of 0 the first pass of the
    // loop returns false before data is read, so a null pointer that comes with that size is not
    // followed.
    const DWORD count = size / sizeof(WCHAR);
    DWORD at = 0;
    texts->clear();
    for (int i = 0; i < 16; ++i) {
        if (at >= count)
            return false;
        const DWORD length = p[at++];
        // Comparing with what is left, rather than adding length to at, cannot wrap around; at is
        // no greater than count here because the length unit was just read from inside the block.
        if (length > count - at)
            return false;
        // An unused id has length 0 and still adds an empty string, so the index in texts remains
        // the id's place in the block. The units carry no terminator, hence the explicit length.
        texts->emplace_back(reinterpret_cast<const wchar_t*>(p + at), length);
        at += length;
    }
    return true;
}

class Resources : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use module_
    // without checking it again.
    void SetUp() override { ASSERT_NE(module_, nullptr); }

    // Must stay above module_: members are initialised in the order of declaration, and module_ is
    // read from this object.
    testsupport::LoadedModule library_;
    HMODULE module_ = library_.module();
};

TEST_F(Resources, StringTableHasExactlyTheEighteenLanguages) {
    // Ids 96 to 111 share block 7; 103 to 105 are entries 7 to 9 of it.
    std::set<LANGID> found;
    // Type 6 is RT_STRING, and a string's block is its id / 16 + 1: 103 / 16 gives 6, so block 7.
    // The number is written out because RT_STRING has the narrow pointer type in a build where
    // RT_ICON passes as LPCSTR, as it does below.
    EnumResourceLanguagesW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(103 / 16 + 1),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&found));
    std::set<LANGID> expected;
    for (const auto& row : testsupport::kTranslatedTexts)
        expected.insert(row.language);
    // Equality of the sets works both ways: a language missing from the library fails, and so does
    // one that the table of expected texts does not have.
    EXPECT_EQ(found, expected);

    std::vector<UINT_PTR> blocks;
    EnumResourceNamesW(module_, MAKEINTRESOURCEW(6), CollectIntName,
                       reinterpret_cast<LONG_PTR>(&blocks));
    // The braces make a vector with the single element 7; parentheses would make seven zeros.
    EXPECT_EQ(blocks, std::vector<UINT_PTR>{103 / 16 + 1}) << "only block 7 is expected";
}

TEST_F(Resources, EveryLanguageHoldsItsThreeTexts) {
    for (const auto& row : testsupport::kTranslatedTexts) {
        SCOPED_TRACE(::testing::Message() << "language " << row.language);
        HRSRC found = FindResourceExW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(103 / 16 + 1),
                                      row.language);
        ASSERT_NE(found, nullptr);
        HGLOBAL loaded = LoadResource(module_, found);
        std::vector<std::wstring> texts;
        // Success means exactly sixteen entries, so the loop below can index texts without a range
        // check.
        ASSERT_TRUE(
            DecodeStringBlock(LockResource(loaded), SizeofResource(module_, found), &texts));
        for (int i = 0; i < 16; ++i) {
            // Block 7 starts at (7 - 1) * 16 = 96, so id 103 is entry 7. The ids without a text
            // must be empty, which catches a text stored under a neighbouring id.
            const int id = 96 + i;
            if (id == 103)
                EXPECT_EQ(texts[i], row.group);
            else if (id == 104)
                EXPECT_EQ(texts[i], row.checkbox);
            else if (id == 105)
                EXPECT_EQ(texts[i], row.menu);
            else
                EXPECT_TRUE(texts[i].empty()) << "id " << id;
        }
    }
}

TEST_F(Resources, ScriptsAreStoredExactly) {
    const struct {
        int id;
        const char* shown;
    } scripts[] = {{101, kScript101}, {102, kScript102}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(::testing::Message() << "script " << script.id);
        // The script is named by number but its type by text, so the type is passed as a string
        // and not through MAKEINTRESOURCEA.
        const std::string stored = ResourceBytes(module_, MAKEINTRESOURCEA(script.id), "REGISTRY");
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.find('\0'), std::string::npos) << "no terminating zero";
        // The full comparison below would also find a wrong line end, but this loop gives its
        // offset. The test for i > 0 comes first so that an LF at the very start does not read
        // before the string.
        for (size_t i = 0; i < stored.size(); ++i) {
            if (stored[i] == '\n') {
                ASSERT_TRUE(i > 0 && stored[i - 1] == '\r') << "bare LF at " << i;
            }
        }
        EXPECT_EQ(stored, ExpectedScript(script.shown));
    }
}

TEST_F(Resources, IconGroup1000IsOneSixteenColourImage) {
    std::vector<UINT_PTR> groups;
    EnumResourceNamesW(module_, MAKEINTRESOURCEW(14), CollectIntName,
                       reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, std::vector<UINT_PTR>{1000});

#pragma pack(push, 2)
    // Two-byte packing gives the stored layout: 4 + 2 + 2 + 4 + 2 = 14 bytes. With default
    // alignment the DWORD would round the entry up to 16, and the entries would start at offset 8
    // of the header instead of 6.
    struct GroupEntry {
        BYTE width, height, colorCount, reserved;
        WORD planes, bitCount;
        DWORD bytesInRes;
        WORD id;
    };
    struct GroupHeader {
        WORD reserved, type, count;
        GroupEntry entries[1];
    };
#pragma pack(pop)
    const std::string group = ResourceBytes(module_, MAKEINTRESOURCEA(1000), RT_GROUP_ICON);
    // 6 + 14 = 20 bytes, which is also the size of GroupHeader, so the copy below fills the struct
    // and cannot overrun it. A second image would make the group 34 bytes and end the test here.
    ASSERT_EQ(group.size(), 6u + sizeof(GroupEntry));
    GroupHeader header;
    std::memcpy(&header, group.data(), group.size());
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 1);
    const GroupEntry& entry = header.entries[0];
    EXPECT_EQ(entry.width, 16);
    EXPECT_EQ(entry.height, 16);
    EXPECT_EQ(entry.colorCount, 16);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bitCount, 4);

    // The group holds only the description; the pixels are a separate RT_ICON resource, found
    // through the id in the entry.
    const std::string image = ResourceBytes(module_, MAKEINTRESOURCEA(entry.id), RT_ICON);
    ASSERT_EQ(image.size(), entry.bytesInRes);
    BITMAPINFOHEADER bih;
    // The least a 16 by 16 image with 4 bits per pixel can take: a 40-byte header, 16 palette
    // entries of 4 bytes, 16 rows of 8 bytes, and 16 mask rows of 2 bytes padded to 4. That is 40
    // + 64 + 128 + 64 = 296.
    ASSERT_GE(image.size(), sizeof(bih) + 16 * 4 + 16 * 8 + 16 * 4);
    std::memcpy(&bih, image.data(), sizeof(bih));
    EXPECT_EQ(bih.biWidth, 16);
    EXPECT_EQ(bih.biHeight, 32) << "colour image and mask";
    EXPECT_EQ(bih.biBitCount, 4);
    EXPECT_EQ(bih.biCompression, static_cast<DWORD>(BI_RGB));

    // The system can make an icon of it, as Internet Explorer does for "<module>,1000".
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, 16,
                                          16, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr);
    // The icon was made without LR_SHARED, so it belongs to the test and has to be destroyed.
    if (icon != nullptr)
        DestroyIcon(icon);
}

// Looks a text up under language 0409 and code page 04e4, which is 1252 in hexadecimal: the same
// pair VersionBlockNamesThePlugin expects in Translation. A failed lookup gives a visible marker,
// so the failure message tells a missing entry from an empty one.
std::string QueryVersionText(const std::vector<char>& info, const char* name) {
    std::string path = std::string("\\StringFileInfo\\040904e4\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || value == nullptr)
        return "<missing>";
    return std::string(static_cast<const char*>(value));
}

TEST_F(Resources, VersionBlockNamesThePlugin) {
    char path[MAX_PATH] = {};
    // The version functions take a file path and not a module handle, so the path is asked of the
    // loaded module.
    ASSERT_GT(GetModuleFileNameA(module_, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the fixed part. The pointer leads into info, so that vector must outlive
    // each use of fixed and translation.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half packs two numbers: 0x00010004 is 1 and 4, 0x00010000 is 1 and 0, together 1.4.1.0.
    // The text form is stored separately and checked further down.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010004u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010004u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of language and code page. The check comes before translation[1] is
    // read, and a second pair would fail it with a length of 8.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    EXPECT_EQ(QueryVersionText(info, "CompanyName"), "Orvane");
    EXPECT_EQ(QueryVersionText(info, "ProductName"), "Cordane Java Plug-in 1.4.1");
    EXPECT_EQ(QueryVersionText(info, "FileDescription"),
              "Cordane Java Plug-in 1.4.1 Browser Registration");
    EXPECT_EQ(QueryVersionText(info, "FileVersion"), "1.4.1.0");
    EXPECT_EQ(QueryVersionText(info, "ProductVersion"), "1.4.1.0");
    EXPECT_EQ(QueryVersionText(info, "OriginalFilename"), "cordreg.dll");
}

} // namespace
