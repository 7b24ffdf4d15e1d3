// The change journal read as hostile bytes: who may write its folders and files (security
// descriptors built in memory, since Wine keeps no owner and no DACL beyond a Unix mode), and a
// parser that applies nothing of a journal unless all of it parses.
#include "change/journal.h"
#include "change/object_names.h"
#include "change/reasons.h"
#include "change/records.h"
#include "change/trust.h"
#include "registry/predefined_roots.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace cordreg::change;

// The service SID is written out because SDDL has no two-letter alias for it, unlike SY, BA or BU.
// The row that uses it puts it both as the owner and in the one ACE, so both checks have to know
// it.
constexpr wchar_t kInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Each row is turned from SDDL text into a real descriptor and judged by OnlyTrustedHold against
// kWritingRights. A row checks two things: the verdict, and whether the text handed back names the
// principal that spoiled it. A new rule needs only a new row.
TEST(JournalTrust, SecurityDescriptorsDecideAsTheRulesSay) {
    struct Row {
        const char* what;
        std::wstring sddl;
        const wchar_t* trustedUser; // the elevated administrator this process runs as, or null
        bool trusted;
        const wchar_t* who; // part of the principal named when not trusted
    };
    // The DACL comes last in this string, so a row can append one more ACE as plain text and still
    // have valid SDDL. The owner and the two full-access ACEs here pass by themselves, as the
    // first rows show, so the verdict of an extended row turns on the appended ACE alone.
    const std::wstring admins = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    // Mind the column when reading these strings: WD in the rights field is the right to change
    // permissions, while WD in the last field is Everyone. An empty DACL (D:P with no ACE) grants
    // nobody anything and passes; a missing DACL grants everybody everything and fails. Rights
    // that only read, or that touch attributes alone, pass for users; one right to write, append,
    // delete, re-permission or take over fails. Inherited and inherit-only ACEs count like the
    // others.
    const Row rows[] = {
        {"the folder as the library makes it", admins + L"(A;OICI;FRFX;;;BU)", nullptr, true, L""},
        {"owned by the system", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", nullptr, true, L""},
        {"owned by TrustedInstaller",
         std::wstring(L"O:") + kInstaller + L"D:(A;;FA;;;" + kInstaller + L")", nullptr, true, L""},
        {"no ACE at all", L"O:BAD:P", nullptr, true, L""},
        {"owned by the users", L"O:BUD:(A;;FA;;;SY)", nullptr, false, L"the owner "},
        {"owned by another user", L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", nullptr, false,
         L"the owner "},
        {"owned by the elevated administrator running",
         L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)"
         L"(A;;FA;;;S-1-5-21-1-2-3-1001)",
         L"S-1-5-21-1-2-3-1001", true, L""},
        {"another user beside the elevated administrator",
         L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1002)", L"S-1-5-21-1-2-3-1001", false,
         L"S-1-5-21-1-2-3-1002"},
        {"the owner's own ACE and OWNER RIGHTS", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;OW)", nullptr, true,
         L""},
        {"users may read and run", admins + L"(A;;0x1200a9;;;BU)", nullptr, true, L""},
        {"users may write attributes and extended attributes", admins + L"(A;;0x110;;;BU)", nullptr,
         true, L""},
        {"a deny ACE restricts only", admins + L"(D;;FA;;;WD)", nullptr, true, L""},
        {"users may write", admins + L"(A;;0x2;;;BU)", nullptr, false, L"Users"},
        {"users may append", admins + L"(A;;0x4;;;BU)", nullptr, false, L"Users"},
        {"users may delete", admins + L"(A;;SD;;;BU)", nullptr, false, L"Users"},
        {"users may delete a child", admins + L"(A;;0x40;;;BU)", nullptr, false, L"Users"},
        {"users may change permissions", admins + L"(A;;WD;;;BU)", nullptr, false, L"Users"},
        {"users may take ownership", admins + L"(A;;WO;;;BU)", nullptr, false, L"Users"},
        {"users have generic write", admins + L"(A;;GW;;;BU)", nullptr, false, L"Users"},
        {"users have generic all", admins + L"(A;;GA;;;BU)", nullptr, false, L"Users"},
        {"Everyone as Wine shows a world-writable file", admins + L"(A;;0x1301ff;;;WD)", nullptr,
         false, L"Everyone"},
        {"CREATOR OWNER on what is created inside", admins + L"(A;OICIIO;GA;;;CO)", nullptr, false,
         L"CREATOR OWNER"},
        {"an inherited ACE", admins + L"(A;ID;FA;;;AU)", nullptr, false, L"Authenticated"},
        {"no DACL", L"O:BA", nullptr, false, L"no DACL"},
        {"no owner", L"D:P(A;;FA;;;SY)", nullptr, false, L"no owner"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The system allocates the descriptor with LocalAlloc, so it is given back with LocalFree
        // at the end of the pass. The failing text is printed because a mistyped row would
        // otherwise look like a wrong verdict.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            row.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            << row.sddl;
        // Stays null when the row names no administrator, and null then means that no user beyond
        // the fixed principals is accepted. LocalFree takes a null pointer without harm, so the
        // cleanup below needs no branch.
        PSID user = nullptr;
        if (row.trustedUser != nullptr) {
            ASSERT_TRUE(ConvertStringSidToSidW(row.trustedUser, &user));
        }
        std::wstring who;
        EXPECT_EQ(OnlyTrustedHold(descriptor, user, kWritingRights, &who), row.trusted);
        // Searching for an empty string succeeds at position 0, so this line says nothing about
        // rows whose who is L"". For those the check below does the work: a descriptor that passes
        // must leave the text empty.
        EXPECT_NE(who.find(row.who), std::wstring::npos) << who;
        if (row.trusted) {
            EXPECT_EQ(who, L"");
        }
        LocalFree(user);
        LocalFree(descriptor);
    }
}

// The descriptors the library lays out by hand give what their SDDL says: the same control
// flags, owner and DACL, byte for byte as the system converts the text.
TEST(JournalTrust, TheBuiltDescriptorsAreTheirSddl) {
    // The built descriptors belong to the library and are not freed here; only the one converted
    // from text is.
    struct Row {
        const char* what;
        PSECURITY_DESCRIPTOR built;
        const wchar_t* sddl;
    };
    const Row rows[] = {
        {"folder", JournalFolderSecurity(),
         L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)"},
        {"file", JournalFileSecurity(), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)"},
        {"lock", LockSecurity(), L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PSECURITY_DESCRIPTOR expected = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1,
                                                                         &expected, nullptr));
        // Validity is asserted before the getters run, since they go by the revision and the
        // pointers or offsets inside the structure.
        ASSERT_TRUE(IsValidSecurityDescriptor(row.built));
        SECURITY_DESCRIPTOR_CONTROL control[2] = {};
        DWORD revision = 0;
        PSID owner[2] = {};
        PACL dacl[2] = {};
        // Both descriptors go through the same getters, index 0 for the built one and index 1 for
        // the converted one. The owner and DACL pointers that come back point into the
        // descriptors, so the converted one has to stay allocated until the comparisons are done.
        const PSECURITY_DESCRIPTOR both[2] = {row.built, expected};
        for (int i = 0; i < 2; ++i) {
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            ASSERT_TRUE(GetSecurityDescriptorControl(both[i], &control[i], &revision));
            ASSERT_TRUE(GetSecurityDescriptorOwner(both[i], &owner[i], &defaulted));
            ASSERT_TRUE(GetSecurityDescriptorDacl(both[i], &present, &dacl[i], &defaulted));
            // Present but null would be a NULL DACL, which grants everyone everything. Ruling it
            // out here also lets the size and byte comparison below follow both pointers.
            ASSERT_TRUE(present && dacl[i] != nullptr);
        }
        // The self-relative bit says only how a descriptor is laid out in memory. Text conversion
        // gives the self-relative form, while one laid out by hand may hold pointers instead, so
        // that bit is masked out and the others, such as the protected flag from D:P, must match.
        EXPECT_EQ(control[0] & ~SE_SELF_RELATIVE, control[1] & ~SE_SELF_RELATIVE);
        // The folder and file texts name no owner and the lock's does, so having none is a valid
        // result as long as both sides agree. EqualSid is called only when both owners exist.
        ASSERT_EQ(owner[0] == nullptr, owner[1] == nullptr);
        if (owner[0] != nullptr) {
            EXPECT_TRUE(EqualSid(owner[0], owner[1]));
        }
        // The sizes are asserted equal first, so that memcmp cannot read past the end of the
        // shorter list. Comparing bytes also fixes the order of the ACEs and their inheritance
        // flags.
        ASSERT_EQ(dacl[0]->AclSize, dacl[1]->AclSize);
        EXPECT_EQ(std::memcmp(dacl[0], dacl[1], dacl[1]->AclSize), 0);
        LocalFree(expected);
    }
}

// What SDDL cannot spell here: a NULL DACL, and an object ACE (its SID after the object types),
// made by hand.
TEST(JournalTrust, ANullDaclAndAnObjectAceAreReadForWhatTheyGrant) {
    BYTE users[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(users);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
    // CreateWellKnownSid takes the buffer's size in this variable and overwrites it with the
    // length of the SID it wrote. Without the reset, the second call would be told that its buffer
    // is only as long as the first SID.
    size = sizeof(administrators);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    // This is the absolute form, which keeps pointers to the owner and the DACL instead of copies.
    // The SID buffers and the ACL must therefore outlive each call that reads the descriptor.
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    // TRUE with a null pointer means a DACL that is present and null, which Windows reads as full
    // access for everyone. The owner is the administrators group, so a refusal here can only come
    // from the DACL.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    std::wstring who;
    EXPECT_FALSE(OnlyTrustedHold(&descriptor, nullptr, kWritingRights, &who));
    EXPECT_NE(who.find(L"no DACL"), std::wstring::npos) << who;

    // The same hand-made ACE is tried with a read mask and a write mask. Only the write mask may
    // be refused, which shows that the reader finds both the mask and the SID and does not simply
    // reject this kind of ACE.
    for (const DWORD mask : {DWORD{FILE_GENERIC_READ}, DWORD{FILE_WRITE_DATA}}) {
        SCOPED_TRACE(mask);
        // ACEs must start on a DWORD boundary, and the bytes are also accessed through an
        // ACE_HEADER pointer, so a plain byte array would not be aligned enough.
        alignas(DWORD) BYTE aceBytes[128] = {};
        const DWORD sidLength = GetLengthSid(users);
        // The layout is header, mask, flags, two GUIDs, then the SID: 4 + 4 + 4 + 32 = 44. The SID
        // of the built-in users group has two subauthorities and takes 16 bytes, so AceSize comes
        // to 60.
        const size_t sidAt = sizeof(ACE_HEADER) + 4 + 4 + 2 * sizeof(GUID);
        auto* header = reinterpret_cast<ACE_HEADER*>(aceBytes);
        header->AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
        header->AceSize = static_cast<WORD>(sidAt + sidLength);
        // Both GUIDs are present only because both flags are set; with a flag cleared, the SID
        // would begin 16 bytes earlier. Code that took this for a plain allow ACE would look for
        // the SID at offset 8, where these flags are.
        const DWORD flags = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;
        std::memcpy(aceBytes + sizeof(ACE_HEADER), &mask, 4);
        std::memcpy(aceBytes + sizeof(ACE_HEADER) + 4, &flags, 4);
        std::memset(aceBytes + sizeof(ACE_HEADER) + 8, 0x5A, 2 * sizeof(GUID));
        std::memcpy(aceBytes + sidAt, users, sidLength);
        alignas(DWORD) BYTE aclBytes[256];
        auto* acl = reinterpret_cast<PACL>(aclBytes);
        // Object ACEs belong to the ACL_REVISION_DS format, so both the list and the AddAce call
        // name that revision instead of the ordinary one.
        ASSERT_TRUE(InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION_DS));
        // MAXDWORD as the index appends the ACE at the end of the list.
        ASSERT_TRUE(AddAce(acl, ACL_REVISION_DS, MAXDWORD, aceBytes, header->AceSize));
        // The ACL lives in this pass's stack buffer and the descriptor keeps only a pointer to it,
        // so it is set anew in each pass before the descriptor is read.
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
        EXPECT_EQ(OnlyTrustedHold(&descriptor, nullptr, kWritingRights, &who),
                  mask == FILE_GENERIC_READ);
        EXPECT_EQ(who.find(L"Users") != std::wstring::npos, mask != FILE_GENERIC_READ) << who;
    }
}

TEST(JournalTrust, LinksJunctionsAndHardLinksAreNeverTrusted) {
    struct Row {
        DWORD attributes;
        DWORD links;
        const wchar_t* reason;
    };
    // LinkReason gets plain numbers, so these cases need no real links on disk, which would depend
    // on the file system and on privileges. An ordinary file has a link count of 1, its own name;
    // a count of 2 means the same contents can be reached and changed through another path. An
    // empty reason means no objection.
    const Row rows[] = {
        {FILE_ATTRIBUTE_DIRECTORY, 1, L""},
        {FILE_ATTRIBUTE_ARCHIVE, 1, L""},
        // A junction or a directory symbolic link; Wine reports a Unix symbolic link to a folder
        // so by name.
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 1, L"is a link or a junction"},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 1, L"is a link or a junction"},
        {FILE_ATTRIBUTE_ARCHIVE, 2, L"has 2 names (a hard link)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        EXPECT_EQ(LinkReason(row.attributes, row.links), row.reason);
    }
}

// Records as the change layer writes them.
std::string KeyAbsent(const std::wstring& path) {
    // The kind goes first and the fields follow in a fixed order with no tags between them. The
    // helpers below have to write the fields in the order in which the parser reads them.
    RecordWriter record;
    record.Number(static_cast<uint32_t>(RecordKind::KeyAbsent));
    record.Text(path);
    return record.Get();
}

std::string Value(const std::wstring& path, const std::wstring& name, uint32_t existed,
                  uint32_t type, const std::string& bytes) {
    // existed and type are plain numbers and are not checked here, so that tests can write
    // contradictions: existed as 2, or a value that was absent yet carries bytes.
    RecordWriter record;
    record.Number(static_cast<uint32_t>(RecordKind::Value));
    record.Text(path);
    record.Text(name);
    record.Number(existed);
    record.Number(type);
    record.Bytes(bytes.data(), bytes.size());
    return record.Get();
}

std::string File(const std::wstring& path, uint32_t existed, uint32_t attributes,
                 const std::string& bytes) {
    // As with values, nothing is checked here: an absent file can be given contents, and
    // attributes can be given bits that no saved file should have.
    RecordWriter record;
    record.Number(static_cast<uint32_t>(RecordKind::File));
    record.Text(path);
    record.Number(existed);
    record.Number(attributes);
    record.Bytes(bytes.data(), bytes.size());
    return record.Get();
}

// A tree of one key named top with one value, and one subkey of each name in below.
std::string Tree(const std::wstring& path, const std::wstring& top,
                 const std::vector<std::wstring>& below, RecordKind kind = RecordKind::Keys) {
    // A key is written as its name, its value count with the values, then its subkey count with
    // the subkeys. top is separate from path so that a test can make the two disagree, which the
    // parser must refuse.
    RecordWriter record;
    record.Number(static_cast<uint32_t>(kind));
    record.Text(path);
    record.Text(top);
    record.Number(1);
    record.Text(L"v");
    record.Number(REG_SZ);
    // Two bytes are one UTF-16 unit, the letter a with no terminating zero.
    record.Bytes("a\0", 2);
    record.Number(static_cast<uint32_t>(below.size()));
    for (const std::wstring& name : below) {
        record.Text(name);
        // The two zeros are this subkey's own value count and subkey count, so it ends here and
        // the next name belongs to its sibling.
        record.Number(0);
        record.Number(0);
    }
    return record.Get();
}

// A chain of depth empty levels below path.
std::string DeepTree(const std::wstring& path, size_t depth) {
    RecordWriter record;
    record.Number(static_cast<uint32_t>(RecordKind::Keys));
    record.Text(path);
    // Each level has no values and announces one subkey, except the last, which announces none.
    // With depth 2 below kKey this writes "1.4.1", 0, 1, "k", 0, 0. The first name has to be the
    // last level of path, or the parser would refuse the tree for its name and never get to its
    // depth.
    for (size_t i = 0; i < depth; ++i) {
        record.Text(i == 0 ? path.substr(path.rfind(L'\\') + 1) : L"k");
        record.Number(0);
        record.Number(i + 1 < depth ? 1 : 0);
    }
    return record.Get();
}

// Every record gets a correct frame from FramedRecord, so a journal built here can fail only for
// what its records say. Tests of damaged frames alter the bytes afterwards.
std::string Journal(const std::vector<std::string>& records) {
    std::string bytes = JournalHeader();
    for (const std::string& record : records) {
        bytes += FramedRecord(record);
    }
    return bytes;
}

// The plug-in's settings key, which the exports write.
constexpr wchar_t kKey[] = L"#80000002\\SOFTWARE\\Orvane\\Cordane\\1.4.1";
constexpr wchar_t kAppletClass[] = L"{08B0E5C0-4FCB-11CF-AAA5-00401C608501}";
// The plug-in folder the tests' folder test finds.
constexpr wchar_t kPlugins[] = L"C:\\Program Files\\Netscape\\Plugins\\";

// A file directly in kPlugins, as the browsers' floor answers for the folders it finds.
bool InTestPluginFolder(const std::wstring& file) {
    // Three conditions: longer than the folder's own path, beginning with it in either letter
    // case, and no further backslash after it. So Plugins\NPQuiv.dll passes, while
    // Plugins\x\NPQuiv.dll fails on the backslash after x.
    const size_t length = std::wcslen(kPlugins);
    return file.size() > length && _wcsnicmp(file.c_str(), kPlugins, length) == 0 &&
           file.find(L'\\', length) == std::wstring::npos;
}

// The object manager's name of the key at path below root, as this process maps the root.
std::wstring NameOf(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    std::wstring name;
    // A key that cannot be opened gives an empty name, so the key has to exist before this is
    // asked. Under mapped roots the answer changes with the mapping, so it must not be kept from
    // one mapping to the next.
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        KeyPath(key, &name);
        RegCloseKey(key);
    }
    return name;
}

class JournalParse : public ::testing::Test {
protected:
    // The folder test is a process-wide hook, so TearDown takes it out again; otherwise later
    // tests would go on accepting files in kPlugins.
    void SetUp() override { SetPluginFolderTest(InTestPluginFolder); }
    void TearDown() override { SetPluginFolderTest(nullptr); }
};

TEST_F(JournalParse, AJournalIsAppliedOnlyWhenAllOfItParses) {
    const std::wstring classes = NameOf(HKEY_CLASSES_ROOT, L"CLSID");
    ASSERT_NE(classes, L"");
    // One record or more of each kind, with keys named both by root number and by the object
    // manager's name, and the same file twice, which is allowed. The class in the tree's path is
    // in upper case and its top name in lower case, so names must compare without regard to case.
    const std::vector<std::string> good = {
        KeyAbsent(kKey),
        Value(kKey, L"JavaHome", 1, REG_SZ, std::string("C:\\j\0", 6)),
        Value(kKey, L"", 0, 0, ""),
        File(std::wstring(kPlugins) + L"NPQuiv.dll", 1, FILE_ATTRIBUTE_ARCHIVE, "MZ"),
        File(std::wstring(kPlugins) + L"NPQuiv.dll", 0, 0, ""),
        Tree(classes + L"\\" + kAppletClass, L"{08b0e5c0-4fcb-11cf-aaa5-00401c608501}",
             {L"TreatAs"}),
        Tree(std::wstring(kKey) + L"\\Sub", L"Sub", {}, RecordKind::KeysAsIs),
    };
    const std::string journal = Journal(good);
    std::string flipped = journal;
    flipped[JournalHeader().size() + 10] ^= 0x20; // inside the first record
    std::string middleLength = journal;
    // Other records follow this one, so the parser cannot take the mismatch for a write that was
    // interrupted at the end. That is the rule the rows below keep: a broken last record is
    // dropped and the rest applies, but a broken record in the middle condemns the whole journal.
    middleLength[JournalHeader().size()] ^= 0x01; // the first record's length
    // The records stay as they are and only the header is replaced, so the refusal has to come
    // from the header before any record is looked at.
    const std::string old = std::string("CRDJRNL1") + journal.substr(JournalHeader().size());
    std::string futureFormat = journal;
    futureFormat[8] = 3;
    // One byte over the limit, so the row tests the exact bound.
    const std::string big(static_cast<size_t>(kMaxJournalSize) + 1, '\0');

    struct Row {
        const char* what;
        std::string bytes;
        bool parses;
        size_t records;
        const wchar_t* damage;
    };
    // The doubtful record always comes second, after a good one. Its frame and checksum are right,
    // so being last does not excuse it as a torn write, and the good record before it must be
    // thrown away too: these rows expect 0 records, not 1.
    const auto with = [&](const std::string& record) { return Journal({good[0], record}); };
    // good holds 7 records. Cutting 3 bytes off the end, or changing the last byte, leaves 6 and
    // still parses; adding 3 stray bytes of a new frame leaves all 7. An empty file or a partly
    // written header parses as no records, since nothing had been recorded yet. For the deep
    // trees, 512 levels pass and 100,000 must be refused without exhausting the stack.
    const Row rows[] = {
        {"every kind of record", journal, true, good.size(), L""},
        {"an empty file", "", true, 0, L""},
        {"a header cut while it was written", JournalHeader().substr(0, 5), true, 0, L""},
        {"a last record cut short", journal.substr(0, journal.size() - 3), true, good.size() - 1,
         L""},
        {"a last record's frame cut", journal + std::string("\x10\0\0", 3), true, good.size(), L""},
        {"a last record torn", journal.substr(0, journal.size() - 1) + "X", true, good.size() - 1,
         L""},
        {"no header", std::string(20, 'x'), false, 0, L"header"},
        {"a few bytes that are no header", "CRDXX", false, 0, L"header"},
        {"the earlier format", old, false, 0, L"another format"},
        {"a later format", futureFormat, false, 0, L"another format"},
        {"a flipped bit in a record", flipped, false, 0, L"checksum does not match (record 1)"},
        {"a flipped bit in a record's length", middleLength, false, 0, L"checksum"},
        {"larger than any change writes", big, false, 0, L"larger"},
        {"a record of no kind", with(std::string("\x09\0\0\0\0\0\0\0", 8)), false, 0,
         L"(record 2: a record is of no known kind)"},
        {"a record cut before its path", with(std::string("\x01\0", 2)), false, 0, L"cut"},
        {"a key path with a trailing backslash", with(KeyAbsent(std::wstring(kKey) + L"\\")), false,
         0, L"level"},
        {"a key path with an empty level", with(KeyAbsent(L"#80000002\\SOFTWARE\\\\Run")), false, 0,
         L"level"},
        {"a whole root", with(KeyAbsent(L"#80000002")), false, 0, L"whole root"},
        {"no root", with(KeyAbsent(L"#90000002\\SOFTWARE")), false, 0, L"root"},
        {"a relative key path", with(KeyAbsent(L"SOFTWARE\\Run")), false, 0, L"neither"},
        {"a zero inside a path",
         with(KeyAbsent(std::wstring(kKey) + std::wstring(1, L'\0') + L"x")), false, 0, L"cut"},
        {"a level longer than a key name",
         with(KeyAbsent(std::wstring(kKey) + L"\\" + std::wstring(256, L'k'))), false, 0,
         L"overlong"},
        {"a value that existed and did not", with(Value(kKey, L"v", 2, REG_SZ, "")), false, 0,
         L"neither"},
        {"an absent value with bytes", with(Value(kKey, L"v", 0, REG_SZ, "ab")), false, 0,
         L"neither"},
        {"a zero inside a value name", with(Value(kKey, std::wstring(L"a\0b", 3), 1, 1, "")), false,
         0, L"invalid name"},
        {"a file on a device path", with(File(L"\\\\.\\PhysicalDrive0", 1, 0, "")), false, 0,
         L"full path"},
        {"a file by UNC", with(File(L"\\\\server\\share\\x.dll", 1, 0, "")), false, 0,
         L"full path"},
        {"a file through GLOBALROOT", with(File(L"\\\\?\\GLOBALROOT\\Device\\x", 1, 0, "")), false,
         0, L"full path"},
        {"a relative file", with(File(L"x.dll", 1, 0, "")), false, 0, L"full path"},
        {"a file through ..", with(File(L"C:\\Program Files\\..\\Windows\\x.dll", 1, 0, "")), false,
         0, L"level"},
        {"a file's stream", with(File(L"C:\\x.dll:stream", 1, 0, "")), false, 0, L"level"},
        {"a file with every attribute", with(File(L"C:\\x.dll", 1, 0xFFFFFFFF, "")), false, 0,
         L"attributes"},
        {"a folder's attribute", with(File(L"C:\\x.dll", 1, FILE_ATTRIBUTE_DIRECTORY, "")), false,
         0, L"attributes"},
        {"an absent file with bytes", with(File(L"C:\\x.dll", 0, 0, "MZ")), false, 0, L"absent"},
        {"a tree named other than its path", with(Tree(kKey, L"Other", {})), false, 0,
         L"not named as its path"},
        {"a tree's key with a backslash", with(Tree(kKey, L"1.4.1", {L"a\\b"})), false, 0,
         L"backslash"},
        {"a tree's key with no name", with(Tree(kKey, L"1.4.1", {L""})), false, 0, L"empty"},
        {"a tree followed by more", with(Tree(kKey, L"1.4.1", {}) + "x"), false, 0, L"followed"},
        {"a tree as deep as the registry nests", with(DeepTree(kKey, 512)), true, 2, L""},
        {"a tree deeper than the registry nests", with(DeepTree(kKey, 100000)), false, 0,
         L"deeper"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ParsedJournal parsed;
        EXPECT_EQ(ParseJournal(row.bytes, &parsed), row.parses);
        // The count is checked for refused journals too: a caller must not find the records that
        // were read before the fault.
        EXPECT_EQ(parsed.records.size(), row.records);
        const std::wstring damage = DamageText(parsed);
        EXPECT_NE(damage.find(row.damage), std::wstring::npos) << damage;
    }
}

// The predefined roots mapped onto an empty key of this process for the length of a test, so
// that keys above the exports' trees can be there or not.
class MappedRoots {
public:
    // The process id in the path keeps test processes that run at the same time apart. Whatever an
    // earlier process with the same id left behind is deleted before the mapping, while
    // HKEY_CURRENT_USER still means the real one.
    MappedRoots()
        : path_("Software\\CordregTests\\journal-" + std::to_string(GetCurrentProcessId())) {
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
        mapped_ = cordreg::MapPredefinedRoots(HKEY_CURRENT_USER, path_.c_str()) == ERROR_SUCCESS;
    }
    ~MappedRoots() {
        // Unmapping has to come first. While the roots are mapped, HKEY_CURRENT_USER leads below
        // path_, so the delete would look for the path in the wrong place and leave the keys
        // behind.
        cordreg::UnmapPredefinedRoots();
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    // A constructor cannot report failure by a return value, so tests assert this before they
    // create keys; without the mapping they would write to the real registry.
    bool mapped() const { return mapped_; }

private:
    std::string path_;
    bool mapped_ = false;
};

void CreateKeyWith(HKEY root, const wchar_t* path, const wchar_t* value) {
    HKEY key = nullptr;
    // RegCreateKeyExW also creates the missing levels above the key and opens a key that is
    // already there, so one call makes a whole path and a second can add a value to it.
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value != nullptr) {
        // Four bytes are the digit and its terminating zero, two bytes each.
        EXPECT_EQ(RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// Even a journal that parses is applied only when every record names what some change of the
// library touches: a key in a tree an export writes, a level above one that a change created
// and that holds nothing but the way down, a plug-in file in a folder the library finds.
TEST_F(JournalParse, OnlyRecordsOfTheLibrarysTreesAndFilesAreApplied) {
    const std::wstring settings = kKey;
    // SOFTWARE is 8 characters, so run.substr(8) starts at the next backslash and can be appended
    // to the name that machine() returns.
    const std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string planted("C:\\evil.exe\0", 12);
    // The keys each row finds below the mapped roots; the settings key is there in every row.
    enum class Arrange { kSettings, kVendorValue, kOtherSoftware, kNothing };
    struct Row {
        const char* what;
        // A function rather than a string, because some records contain names that NameOf can only
        // find while this row's roots are mapped and its keys exist.
        std::function<std::string()> record; // asked once the keys are arranged
        bool owned;
        Arrange arrange;
    };
    // Asked again for each row, since the mapping is made and removed once per row.
    const auto machine = [] { return NameOf(HKEY_LOCAL_MACHINE, L"SOFTWARE"); };
    const Row rows[] = {
        {"a value in the settings key", [&] { return Value(settings, L"JavaHome", 0, 0, ""); },
         true, Arrange::kSettings},
        {"a key below the settings key", [&] { return KeyAbsent(settings + L"\\Sub"); }, true,
         Arrange::kSettings},
        {"the settings key by the object manager's name, in other letter case",
         [&] { return Value(machine() + L"\\orvane\\cordane\\1.4.1", L"v", 0, 0, ""); }, true,
         Arrange::kSettings},
        {"the applet class",
         [&] {
             return Tree(std::wstring(L"#80000000\\CLSID\\") + kAppletClass, kAppletClass,
                         {L"TreatAs"}, RecordKind::KeysAsIs);
         },
         true, Arrange::kSettings},
        {"the console switch by the user's object manager's name",
         [&] {
             return Value(NameOf(HKEY_CURRENT_USER, L"Software") + L"\\Microsoft\\Java VM",
                          L"EnableJavaConsole", 0, 0, "");
         },
         true, Arrange::kSettings},
        {"a type library", [&] { return KeyAbsent(L"#80000000\\TypeLib\\{X}"); }, true,
         Arrange::kSettings},
        {"the vendor's key, created above the settings key and holding only the way down",
         [&] { return KeyAbsent(L"#80000002\\SOFTWARE\\Orvane"); }, true, Arrange::kSettings},
        {"the vendor's key, created above the settings key, not there now",
         [&] { return KeyAbsent(L"#80000002\\SOFTWARE\\Orvane"); }, true, Arrange::kNothing},
        {"a plug-in file",
         [&] { return File(std::wstring(kPlugins) + L"NPDrel610.dll", 1, 0, "MZ"); }, true,
         Arrange::kSettings},
        {"a plug-in file spelled in lower case",
         [&] { return File(std::wstring(kPlugins) + L"npkva.dll", 0, 0, ""); }, true,
         Arrange::kSettings},
        {"the settings key in the 32-bit view (owned under WoW64 alone)",
         [&] {
             return Value(machine() + L"\\Wow6432Node\\Orvane\\Cordane\\1.4.1", L"v", 0, 0, "");
         },
         RunsUnderWow64(), Arrange::kSettings},
        {"a Run value", [&] { return Value(L"#80000002\\" + run, L"Planted", 1, REG_SZ, planted); },
         false, Arrange::kSettings},
        {"a Run value by the object manager's name",
         [&] { return Value(machine() + run.substr(8), L"Planted", 1, REG_SZ, planted); }, false,
         Arrange::kSettings},
        {"a value of the vendor's key, which is only read",
         [&] { return Value(L"#80000002\\SOFTWARE\\Orvane", L"v", 0, 0, ""); }, false,
         Arrange::kSettings},
        {"a key whose name begins as the settings key's",
         [&] { return KeyAbsent(settings + L"x"); }, false, Arrange::kSettings},
        {"the vendor's key holding a value of its own",
         [&] { return KeyAbsent(L"#80000002\\SOFTWARE\\Orvane"); }, false, Arrange::kVendorValue},
        {"SOFTWARE, above the machine's trees, holding the classes and another key",
         [&] { return KeyAbsent(L"#80000002\\SOFTWARE"); }, false, Arrange::kOtherSoftware},
        {"the vendor's key put back as saved, above the trees",
         [&] { return Tree(L"#80000002\\SOFTWARE\\Orvane", L"Orvane", {}, RecordKind::KeysAsIs); },
         false, Arrange::kSettings},
        {"another class", [&] { return Tree(L"#80000000\\CLSID\\{X}", L"{X}", {}); }, false,
         Arrange::kSettings},
        {"a key of HKEY_USERS",
         [&] { return KeyAbsent(L"#80000003\\.DEFAULT\\Software\\Microsoft\\Java VM"); }, false,
         Arrange::kSettings},
        {"the machine's own settings key, below no root as this process maps it",
         [&] { return KeyAbsent(L"\\REGISTRY\\MACHINE\\SOFTWARE\\Orvane\\Cordane\\1.4.1"); }, false,
         Arrange::kSettings},
        {"the whole 32-bit view", [&] { return KeyAbsent(machine() + L"\\Wow6432Node"); }, false,
         Arrange::kSettings},
        {"a DLL in the system folder",
         [&] { return File(std::wstring(system) + L"\\planted.dll", 1, 0, "MZ"); }, false,
         Arrange::kSettings},
        {"a plug-in file's name in a folder the library does not find",
         [&] { return File(std::wstring(system) + L"\\NPQuiv.dll", 1, 0, "MZ"); }, false,
         Arrange::kSettings},
        {"a plug-in file's name in a folder below a plug-in folder",
         [&] { return File(std::wstring(kPlugins) + L"x\\NPQuiv.dll", 1, 0, "MZ"); }, false,
         Arrange::kSettings},
        {"a plug-in family's name that is no DLL",
         [&] { return File(std::wstring(kPlugins) + L"NPDrel610.exe", 1, 0, "MZ"); }, false,
         Arrange::kSettings},
        {"a plug-in family's beginning alone",
         [&] { return File(std::wstring(kPlugins) + L"NPQuiv", 0, 0, ""); }, false,
         Arrange::kSettings},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets fresh, empty roots, and the destructor removes them at the end of the
        // pass, so keys arranged for one row cannot change the verdict of the next.
        MappedRoots roots;
        ASSERT_TRUE(roots.mapped());
        // kNothing leaves the roots empty, without even the settings key. Its row shows that a
        // level above the settings key is still accepted when it is not there at all.
        if (row.arrange != Arrange::kNothing) {
            // The first 10 characters of kKey are the root's number and a backslash, so kKey + 10
            // is the path below HKEY_LOCAL_MACHINE. Creating it also creates the vendor's key
            // above it, which then holds nothing but the way down.
            CreateKeyWith(HKEY_LOCAL_MACHINE, kKey + 10, L"JavaHome");
            CreateKeyWith(HKEY_CURRENT_USER, L"Software", nullptr);
            CreateKeyWith(HKEY_CLASSES_ROOT, L"CLSID", nullptr);
        }
        if (row.arrange == Arrange::kVendorValue) {
            // The key exists already; the added value is the whole difference from the accepted
            // row, and it makes the key more than a way down to the settings.
            CreateKeyWith(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvane", L"Kept");
        }
        if (row.arrange == Arrange::kOtherSoftware) {
            // A second subkey beside the vendor's has the same effect one level up: SOFTWARE now
            // holds something that a change did not put there.
            CreateKeyWith(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", nullptr);
        }
        ParsedJournal parsed;
        // The first record is acceptable in every row, so the second alone decides. When it is
        // refused, the first goes with it, hence 2 records or 0 and never 1.
        EXPECT_EQ(ParseJournal(Journal({KeyAbsent(settings), row.record()}), &parsed), row.owned)
            << DamageText(parsed);
        EXPECT_EQ(parsed.records.size(), row.owned ? 2u : 0u);
        const std::wstring damage = DamageText(parsed);
        // Compared in both directions: a refused row must give this reason and point at record 2,
        // and an accepted row must not mention it. A record refused for a malformed path would
        // fail here.
        EXPECT_EQ(damage.find(L"no change of this library touches (record 2: ") !=
                      std::wstring::npos,
                  !row.owned)
            << damage;
    }
    // Without the browsers' floor to find the folders, no file is the library's.
    SetPluginFolderTest(nullptr);
    // The same file record parses in the test above while the hook is set, so the refusal here
    // comes from the missing hook alone.
    ParsedJournal parsed;
    EXPECT_FALSE(
        ParseJournal(Journal({File(std::wstring(kPlugins) + L"NPQuiv.dll", 0, 0, "")}), &parsed));
}

// Counts and lengths that claim more than the record holds fail before anything is allocated
// for them.
TEST_F(JournalParse, CountsLargerThanTheRecordFailWithoutAllocating) {
    struct Row {
        const char* what;
        std::function<void(RecordWriter&)> body;
    };
    const Row rows[] = {
        {"a path of 2^32-1 units", [](RecordWriter& r) { r.Number(0xFFFFFFFF); }},
        {"a value name of 2^31 units",
         [](RecordWriter& r) {
             r.Text(kKey);
             // 2^31 units of two bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. A length
             // check that multiplied first would let this count through, so it has to be compared
             // in a way that cannot wrap.
             r.Number(0x80000000);
         }},
        {"a tree of 2^32-1 values",
         [](RecordWriter& r) {
             r.Text(kKey);
             r.Text(L"1.4.1");
             r.Number(0xFFFFFFFF);
         }},
        {"a tree of 2^32-1 subkeys",
         [](RecordWriter& r) {
             r.Text(kKey);
             r.Text(L"1.4.1");
             // With no values announced, the parser goes straight on to the subkey count, which is
             // the number this row tests.
             r.Number(0);
             r.Number(0xFFFFFFFF);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordWriter record;
        // The kind is taken from the third character of the row's description: "a value name"
        // gives v and a Value record, the others a Keys record. Rewording a description can
        // therefore change what the row tests.
        record.Number(
            static_cast<uint32_t>(row.what[2] == 'v' ? RecordKind::Value : RecordKind::Keys));
        row.body(record);
        RecordFault why = RecordFault::kNone;
        // ParseRecord gets the bare record without a frame or checksum, so nothing but the count
        // itself can stop it. why starts as kNone, so the next check shows that the parser set a
        // reason.
        EXPECT_FALSE(ParseRecord(record.Get(), &why));
        EXPECT_NE(why, RecordFault::kNone);
    }
}

} // namespace
