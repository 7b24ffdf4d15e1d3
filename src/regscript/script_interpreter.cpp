// The script interpreter: root blocks, the register and unregister walks of key blocks, values.
#include "regscript/script_engine_internal.h"
#include "change/change.h"

#include <cstring>

#include "common/owner.h"
#include "common/text.h"
#include "registry/predefined_roots.h"

namespace cordreg {
namespace {

// Writes the value text of one type; registryType is the row's registry type.
using ValueWriter = HRESULT (*)(HKEY key, const char* valueName, DWORD registryType,
                                const char* text);

struct ValueTypeRow {
    const char* letter;
    VARTYPE variantType;
    DWORD registryType;
    ValueWriter write;
};

// The writers do not examine the write's result: a value that cannot be written (a key opened
// for reading only) leaves the walk going, and within a change the change layer fails the change.
HRESULT WriteText(HKEY key, const char* valueName, DWORD registryType, const char* text) {
    change::SetValue(key, valueName, registryType, text, static_cast<DWORD>(std::strlen(text) + 1));
    return S_OK;
}

// The value text of a "D" item is decimal digits, leading zeros allowed, of a number that fits in
// 32 bits. VarUI4FromStr would read it with the user's locale ('1.6' is 2 under en_US and 16 under
// de_DE) and take hexadecimal, signs, blanks and exponents besides, so one script would write
// different numbers on different machines; any other text is a fault of the script.
bool ParseDecimalNumber(const char* text, DWORD* number) noexcept {
    if (*text == '\0') {
        return false;
    }
    unsigned long long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > 0xFFFFFFFFull) {
            return false;
        }
    }
    *number = static_cast<DWORD>(value);
    return true;
}

HRESULT WriteNumber(HKEY key, const char* valueName, DWORD registryType, const char* text) {
    DWORD data = 0;
    if (!ParseDecimalNumber(text, &data)) {
        return DISP_E_EXCEPTION;
    }
    change::SetValue(key, valueName, registryType, &data, sizeof(data));
    return S_OK;
}

[[gnu::noinline]] HRESULT WriteBytes(HKEY key, const char* valueName, DWORD registryType,
                                     const char* text) {
    const size_t digits = std::strlen(text);
    if (digits % 2 != 0) {
        return E_FAIL;
    }
    BYTE bytes[kTokenSize / 2] = {};
    for (size_t i = 0; i < digits; ++i) {
        bytes[i / 2] |= static_cast<BYTE>(HexDigitValue(text[i]) << (i % 2 == 0 ? 4 : 0));
    }
    change::SetValue(key, valueName, registryType, bytes, static_cast<DWORD>(digits / 2));
    return S_OK;
}

const ValueTypeRow kValueTypes[] = {
    {"S", VT_BSTR, REG_SZ, WriteText},
    {"D", VT_UI4, REG_DWORD, WriteNumber},
    {"B", VT_UI1, REG_BINARY, WriteBytes},
};

const ValueTypeRow* FindValueType(const char* letter) noexcept {
    for (const ValueTypeRow& row : kValueTypes) {
        if (lstrcmpiA(letter, row.letter) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// ForceRemove and Delete never remove a key of these names.
const char* const kNeverDeleted[] = {"CLSID", "TYPELIB"};

constexpr char kForceRemove[] = "ForceRemove";
constexpr char kDelete[] = "Delete";
constexpr char kNoRemove[] = "NoRemove";
constexpr char kVal[] = "Val";

bool IsKeyword(const char* token, const char* keyword) noexcept {
    return lstrcmpiA(token, keyword) == 0;
}

// A key name names exactly one level beneath the block's key. An empty name would name the
// block's key itself (RegOpenKeyExA and RegDeleteKeyA take "" as the key they are given): a
// ForceRemove of it would delete the whole parent tree. Half a double-byte character (a lead
// byte at the end of the text) is no name either: converted to UTF-16 it becomes a key named by
// a zero character, which every name-based walk of the tree (RegDeleteTree among them) opens as
// its parent again and again, down to the end of the stack.
bool IsKeyName(const char* token) noexcept {
    return token[0] != '\0' && !HasBackslash(token) && !EndsInLoneLeadByte(token);
}

// A nested block opens only with a token that is exactly "{"; names may begin with a brace.
bool IsBlockOpen(const char* token) noexcept {
    return token[0] == '{' && token[1] == '\0';
}

} // namespace

HKEY LookupRootKey(const char* name) noexcept {
    return FindPredefinedRoot(name);
}

bool LookupValueType(const char* letter, VARTYPE* type) noexcept {
    const ValueTypeRow* row = FindValueType(letter);
    if (row == nullptr) {
        return false;
    }
    *type = row->variantType;
    return true;
}

int HexDigitValue(char digit) noexcept {
    const int value = HexValue(static_cast<unsigned char>(digit));
    return value < 0 ? 0 : value;
}

bool HasSubkeys(HKEY key) noexcept {
    DWORD subkeys = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return subkeys > 0;
}

namespace {

// A key with values counts as having values in the walk's sense when it has two or more, or one
// whose name is not empty: a key whose only value is its default value has none.
bool CountsAsValues(HKEY key, DWORD values) noexcept {
    if (values != 1) {
        return values > 1;
    }
    char name[kTokenSize];
    DWORD size = sizeof(name);
    if (RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return size > 0 && name[0] != '\0';
}

} // namespace

bool HasValues(HKEY key) noexcept {
    DWORD values = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return CountsAsValues(key, values);
}

KeyContents QueryKeyContents(HKEY key) noexcept {
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return {false, false};
    }
    return {subkeys > 0, CountsAsValues(key, values)};
}

bool IsNeverDeleted(const char* name) noexcept {
    for (const char* kept : kNeverDeleted) {
        if (lstrcmpiA(name, kept) == 0) {
            return true;
        }
    }
    return false;
}

HRESULT ScriptInterpreter::Run(const char* text, BOOL registerMode) noexcept {
    // The task allocator's library, for the expanded text, from here to its release.
    const UniqueModule taskAllocator(LoadSystemLibrary(SystemLibrary::kOle32));
    char* expanded = nullptr;
    CORDREG_RETURN_IF_FAILED(ExpandScript(text, &expanded));
    UniqueTaskMem<char> expandedText(expanded);
    position_ = expanded;
    depth_ = 0;
    TokenBuffer token;
    HRESULT result = S_OK;
    while (*position_ != '\0') {
        result = ReadToken(token);
        if (FAILED(result)) {
            break;
        }
        const HKEY root = LookupRootKey(token);
        if (root == nullptr) {
            result = DISP_E_EXCEPTION;
            break;
        }
        result = ReadToken(token);
        if (FAILED(result)) {
            break;
        }
        if (token[0] != '{') {
            result = DISP_E_EXCEPTION;
            break;
        }
        if (registerMode) {
            const char* blockStart = position_;
            result = WalkKeyBlock(token, root, WalkMode::kRegister);
            if (FAILED(result)) {
                // Recovery: take away what the failed walk of this one root block made.
                position_ = blockStart;
                WalkKeyBlock(token, root, WalkMode::kUnregister);
                break;
            }
        } else {
            result = WalkKeyBlock(token, root, WalkMode::kUnregister);
            if (FAILED(result)) {
                break;
            }
        }
        SkipWhitespace();
    }
    position_ = nullptr;
    return result;
}

HRESULT ScriptInterpreter::SkipAssignment(TokenBuffer& token) noexcept {
    if (token[0] != '=') {
        return S_OK;
    }
    CORDREG_RETURN_IF_FAILED(ReadToken(token)); // the type
    SkipWhitespace();
    TokenBuffer value;
    CORDREG_RETURN_IF_FAILED(ReadToken(value));
    return ReadToken(token);
}

HRESULT ScriptInterpreter::WriteValue(HKEY key, const char* valueName,
                                      TokenBuffer& token) noexcept {
    TokenBuffer type;
    CORDREG_RETURN_IF_FAILED(ReadToken(type));
    const ValueTypeRow* row = FindValueType(type);
    if (row == nullptr) {
        return DISP_E_EXCEPTION;
    }
    SkipWhitespace();
    TokenBuffer value;
    CORDREG_RETURN_IF_FAILED(ReadToken(value));
    CORDREG_RETURN_IF_FAILED(row->write(key, valueName, row->registryType, value));
    return ReadToken(token);
}

// A Val line: the value of the block's own key. Its name is kept in a buffer of this frame, out
// of the recursion of the walks. Register walks write it, unregister walks delete it, skip walks
// only read it.
[[gnu::noinline]] HRESULT ScriptInterpreter::WalkValueLine(TokenBuffer& token, HKEY parent,
                                                           WalkMode mode) noexcept {
    char valueName[kNameBufferSize];
    CORDREG_RETURN_IF_FAILED(ReadToken(token));
    if (std::strlen(token) >= sizeof(valueName)) {
        return DISP_E_EXCEPTION; // the name does not fit its buffer
    }
    lstrcpynA(valueName, token, sizeof(valueName));
    CORDREG_RETURN_IF_FAILED(ReadToken(token));
    if (token[0] != '=') {
        return DISP_E_EXCEPTION;
    }
    if (mode == WalkMode::kRegister) {
        return WriteValue(parent, valueName, token);
    }
    if (mode == WalkMode::kUnregister) {
        change::DeleteValue(parent, valueName);
    }
    return SkipAssignment(token);
}

// Register mode: opens the key with all access, else with read access, else creates it; then
// writes its default value when an "=" follows the name.
HRESULT ScriptInterpreter::RegisterKey(KeyHolder& current, HKEY parent,
                                       TokenBuffer& token) noexcept {
    // The key with all access, opened or created, in one request in the common case (a new key
    // and an existing one alike); only a key that refuses all access goes on to the open for
    // reading, and only a failure of that to the create that reports it.
    HKEY reached = nullptr;
    if (change::OpenOrCreateKey(parent, token, KEY_ALL_ACCESS, &reached) == ERROR_SUCCESS) {
        if (current.Reset(reached) != ERROR_SUCCESS) {
            return DISP_E_EXCEPTION;
        }
    } else if (current.Open(parent, token, KEY_ALL_ACCESS) != ERROR_SUCCESS &&
               current.Open(parent, token, KEY_READ) != ERROR_SUCCESS) {
        HKEY created = nullptr;
        if (change::CreateKey(parent, token, KEY_ALL_ACCESS, &created) != ERROR_SUCCESS) {
            return DISP_E_EXCEPTION;
        }
        if (current.Reset(created) != ERROR_SUCCESS) {
            return DISP_E_EXCEPTION;
        }
    }
    CORDREG_RETURN_IF_FAILED(ReadToken(token));
    if (token[0] == '=') {
        CORDREG_RETURN_IF_FAILED(WriteValue(current.Get(), nullptr, token));
    }
    return S_OK;
}

HRESULT ScriptInterpreter::WalkKeyBlock(TokenBuffer& token, HKEY parent, WalkMode mode) noexcept {
    using BlockWalk = HRESULT (ScriptInterpreter::*)(TokenBuffer&, HKEY) noexcept;
    static constexpr BlockWalk kWalks[] = {
        &ScriptInterpreter::RegisterBlock,   // WalkMode::kRegister
        &ScriptInterpreter::UnregisterBlock, // WalkMode::kUnregister
        &ScriptInterpreter::SkipBlock,       // WalkMode::kSkip
    };
    // Counts the blocks being walked for the lifetime of one walk.
    const UniqueLevel depth = EnterLevel(depth_);
    if (depth_ > kMaxBlockNesting + 1) {
        return DISP_E_EXCEPTION;
    }
    CORDREG_RETURN_IF_FAILED(ReadToken(token));
    return (this->*kWalks[static_cast<int>(mode)])(token, parent);
}

HRESULT ScriptInterpreter::RegisterBlock(TokenBuffer& token, HKEY parent) noexcept {
    KeyHolder current;
    for (;;) {
        if (token[0] == '}') {
            current.Close();
            return S_OK;
        }

        const bool isDelete = IsKeyword(token, kDelete);
        if (isDelete || IsKeyword(token, kForceRemove)) {
            CORDREG_RETURN_IF_FAILED(ReadToken(token));
            if (!IsKeyName(token)) {
                return DISP_E_EXCEPTION;
            }
            if (!IsNeverDeleted(token)) {
                change::DeleteSubtree(parent, token);
            }
            if (isDelete) {
                CORDREG_RETURN_IF_FAILED(ReadToken(token));
                CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
                // A Delete item has no block: one here would be walked beneath some other
                // key than the script shows.
                if (IsBlockOpen(token)) {
                    return DISP_E_EXCEPTION;
                }
                continue;
            }
        }
        // NoRemove only matters to an unregister walk.
        if (IsKeyword(token, kNoRemove)) {
            CORDREG_RETURN_IF_FAILED(ReadToken(token));
        }
        if (IsKeyword(token, kVal)) {
            CORDREG_RETURN_IF_FAILED(WalkValueLine(token, parent, WalkMode::kRegister));
            // A value has no block of its own.
            if (IsBlockOpen(token)) {
                return DISP_E_EXCEPTION;
            }
            continue;
        }
        if (!IsKeyName(token)) {
            return DISP_E_EXCEPTION;
        }

        CORDREG_RETURN_IF_FAILED(RegisterKey(current, parent, token));
        if (IsBlockOpen(token)) {
            CORDREG_RETURN_IF_FAILED(WalkKeyBlock(token, current.Get(), WalkMode::kRegister));
            CORDREG_RETURN_IF_FAILED(ReadToken(token));
        }
    }
}

// The words before an item of an unregister or a skip walk: a Delete or ForceRemove item there
// names a plain key; NoRemove (noRemove true) keeps the keys of the rest of the block.
HRESULT ScriptInterpreter::ReadItemPrefix(TokenBuffer& token, bool* noRemove) noexcept {
    if (IsKeyword(token, kDelete) || IsKeyword(token, kForceRemove)) {
        CORDREG_RETURN_IF_FAILED(ReadToken(token));
    }
    if (IsKeyword(token, kNoRemove)) {
        *noRemove = true;
        CORDREG_RETURN_IF_FAILED(ReadToken(token));
    }
    return S_OK;
}

// The rest of a key item that is only read, from the token after its name: its default value
// and its block, walked without a key; then reads the token after them.
HRESULT ScriptInterpreter::SkipKeyItem(TokenBuffer& token) noexcept {
    CORDREG_RETURN_IF_FAILED(ReadToken(token));
    CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
    if (IsBlockOpen(token)) {
        CORDREG_RETURN_IF_FAILED(WalkKeyBlock(token, nullptr, WalkMode::kSkip));
        CORDREG_RETURN_IF_FAILED(ReadToken(token));
        CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
    }
    return S_OK;
}

HRESULT ScriptInterpreter::UnregisterBlock(TokenBuffer& token, HKEY parent) noexcept {
    KeyHolder current;
    bool noRemove = false;
    // The latest key name of the walk. A name that does not fit is never used to delete: a cut
    // name would name another key.
    char keyName[kNameBufferSize];
    bool keyNameFits = false;
    const auto deleteKeyIfPermitted = [&]() {
        if (!noRemove && keyNameFits) {
            change::DeleteKey(parent, keyName);
        }
    };

    for (;;) {
        if (token[0] == '}') {
            current.Close();
            return S_OK;
        }
        CORDREG_RETURN_IF_FAILED(ReadItemPrefix(token, &noRemove));
        if (IsKeyword(token, kVal)) {
            CORDREG_RETURN_IF_FAILED(WalkValueLine(token, parent, WalkMode::kUnregister));
            // A value has no block of its own.
            if (IsBlockOpen(token)) {
                return DISP_E_EXCEPTION;
            }
            continue;
        }
        if (!IsKeyName(token)) {
            return DISP_E_EXCEPTION;
        }

        // A handle for reading alone cannot delete the values that the key's block names
        // (RegDeleteValueA needs KEY_SET_VALUE), so the key is opened for reading and writing
        // first; a key that grants reading only is still walked. An absent key's item is only
        // read.
        if (current.Open(parent, token, KEY_READ | KEY_WRITE) != ERROR_SUCCESS &&
            current.Open(parent, token, KEY_READ) != ERROR_SUCCESS) {
            CORDREG_RETURN_IF_FAILED(SkipKeyItem(token));
            continue;
        }
        keyNameFits = std::strlen(token) < sizeof(keyName);
        lstrcpynA(keyName, token, sizeof(keyName));

        // One query tells both: whether the key has subkeys, and whether it has named values.
        const KeyContents contents = QueryKeyContents(current.Get());
        if (!contents.subkeys && !contents.values) {
            // Present and empty: deleted before its block is read.
            if (current.Close() != ERROR_SUCCESS) {
                return DISP_E_EXCEPTION;
            }
            deleteKeyIfPermitted();
            CORDREG_RETURN_IF_FAILED(SkipKeyItem(token));
            continue;
        }

        CORDREG_RETURN_IF_FAILED(ReadToken(token));
        CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
        if (IsBlockOpen(token)) {
            // A key without subkeys has none after its block either (every key the block names
            // is absent), so it is deleted right after the block when that is permitted; its
            // values go with it, and the block is only read. Should the deletion fail, the block
            // is walked again from its start and deletes the values it names, as it would have.
            if (!contents.subkeys && !noRemove && keyNameFits) {
                const char* blockStart = position();
                if (FAILED(WalkKeyBlock(token, nullptr, WalkMode::kSkip))) {
                    // A block that fails is walked as it stands, up to the same failure: the
                    // values it names before that point are deleted, and the key stays.
                    set_position(blockStart);
                    CORDREG_RETURN_IF_FAILED(
                        WalkKeyBlock(token, current.Get(), WalkMode::kUnregister));
                }
                if (current.Close() != ERROR_SUCCESS) {
                    return DISP_E_EXCEPTION;
                }
                if (change::DeleteKey(parent, keyName) != ERROR_SUCCESS) {
                    CORDREG_RETURN_IF_FAILED(
                        UnregisterBlockAgain(token, parent, keyName, blockStart));
                }
                CORDREG_RETURN_IF_FAILED(ReadToken(token));
                CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
                continue;
            }
            CORDREG_RETURN_IF_FAILED(WalkKeyBlock(token, current.Get(), WalkMode::kUnregister));
            // A key with subkeys left stays, with all of them: a subkey that happens to bear the
            // key's own name is not the script's to remove. Only a key that had subkeys before
            // its block is asked again.
            if (contents.subkeys && HasSubkeys(current.Get())) {
                CORDREG_RETURN_IF_FAILED(ReadToken(token));
                continue;
            }
            if (current.Close() != ERROR_SUCCESS) {
                return DISP_E_EXCEPTION;
            }
            deleteKeyIfPermitted();
            CORDREG_RETURN_IF_FAILED(ReadToken(token));
            CORDREG_RETURN_IF_FAILED(SkipAssignment(token));
            continue;
        }

        // No block in the script: the current token already begins the next item.
        if (!contents.subkeys) {
            if (current.Close() != ERROR_SUCCESS) {
                return DISP_E_EXCEPTION;
            }
            deleteKeyIfPermitted();
        }
    }
}

// The block of the key name below parent walked once more from blockStart, its values deleted as
// the block names them: the key could not be deleted after a first reading. A key that cannot be
// opened any more has nothing left to delete.
[[gnu::noinline]] HRESULT ScriptInterpreter::UnregisterBlockAgain(TokenBuffer& token, HKEY parent,
                                                                  const char* name,
                                                                  const char* blockStart) noexcept {
    KeyHolder key;
    if (key.Open(parent, name, KEY_READ | KEY_WRITE) != ERROR_SUCCESS &&
        key.Open(parent, name, KEY_READ) != ERROR_SUCCESS) {
        return S_OK;
    }
    const char* blockEnd = position();
    set_position(blockStart);
    const HRESULT result = WalkKeyBlock(token, key.Get(), WalkMode::kUnregister);
    if (FAILED(result)) {
        return result;
    }
    set_position(blockEnd);
    return S_OK;
}

// Reads a block whose key is absent (or deleted already) without touching the registry, with the
// same checks of its items as the other walks.
HRESULT ScriptInterpreter::SkipBlock(TokenBuffer& token, HKEY) noexcept {
    bool noRemove = false;
    for (;;) {
        if (token[0] == '}') {
            return S_OK;
        }
        CORDREG_RETURN_IF_FAILED(ReadItemPrefix(token, &noRemove));
        if (IsKeyword(token, kVal)) {
            CORDREG_RETURN_IF_FAILED(WalkValueLine(token, nullptr, WalkMode::kSkip));
            if (IsBlockOpen(token)) {
                return DISP_E_EXCEPTION;
            }
            continue;
        }
        if (!IsKeyName(token)) {
            return DISP_E_EXCEPTION;
        }
        CORDREG_RETURN_IF_FAILED(SkipKeyItem(token));
    }
}

} // namespace cordreg
