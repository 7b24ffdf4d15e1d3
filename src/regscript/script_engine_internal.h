// The registry script engine's internal header, for its own files and their tests: replacements,
// expansion, tokens, the interpreter, the loader. The rest of the library includes regscript.h.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "common/ansi_text.h"
#include "common/owner.h"
#include "common/result.h"
#include "settings/settings.h"

namespace cordreg {

// A token and its terminating zero fit in this many bytes.
inline constexpr size_t kTokenSize = 4096;
using TokenBuffer = char[kTokenSize];

// Key names and value names of one walk, module paths: 259 bytes and the terminating zero.
inline constexpr size_t kNameBufferSize = 260;

// A %NAME% of this many bytes or more is refused with E_FAIL.
inline constexpr size_t kReplacementNameLimit = 32;

// Blocks nest at most this deep below a root block: the Windows registry holds trees of at
// most 512 levels, so no script that the registry could apply goes deeper, and the bound keeps
// the recursion of the walk (a few hundred bytes of stack per level) from exhausting the stack.
inline constexpr int kMaxBlockNesting = 512;
// The stack a script run takes at most, the walk of blocks nested to the bound included (about
// 200 KB as measured, most of it by a walk that only reads 513 levels): a caller's thread with
// this much stack left runs any script to its result.
inline constexpr size_t kScriptStackBudget = 256 * 1024;

// The %NAME% replacements of one script run, in the order they were added; the first entry of
// a name wins. Names and values are task-memory copies owned by the map.
class ReplacementMap {
public:
    ReplacementMap() noexcept;
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // S_OK, E_OUTOFMEMORY when a copy, the entry or the grown array cannot be allocated (then
    // nothing is added), E_INVALIDARG for a null name or value.
    HRESULT Add(const wchar_t* name, const wchar_t* value) noexcept;
    // The value of the first entry whose name, in the ANSI code page, equals name without regard
    // to case (lstrcmpiA); null when there is none. The map keeps ownership.
    const wchar_t* Find(const char* name) const noexcept;
    // Releases every entry; the array stays for reuse.
    void Clear() noexcept;

    UINT count() const noexcept { return count_; }
    UINT capacity() const noexcept { return capacity_; }

private:
    struct Entry;
    // The task allocator's library, held from the first Add for as long as the map holds task
    // memory; first in, last out.
    UniqueModule taskAllocator_;
    Entry** entries_ = nullptr; // malloc'd array of entries made with new
    UINT count_ = 0;
    UINT capacity_ = 0;
};

// The interpreter of one script run: its position in the expanded text and the replacements.
class ScriptInterpreter {
public:
    explicit ScriptInterpreter(const ReplacementMap* map) noexcept : map_(map) {}
    ScriptInterpreter(const ScriptInterpreter&) = delete;
    ScriptInterpreter& operator=(const ScriptInterpreter&) = delete;

    // Expands text and applies every root block of it, in register mode when registerMode is
    // nonzero. S_OK or the first failure; a failed register walk of a root block is followed by
    // an unregister walk of the same block, and the register failure is returned.
    HRESULT Run(const char* text, BOOL registerMode) noexcept;

    // Replaces every %NAME% of script with its value and %% with %. On success *out is the
    // expanded text, zero-terminated, from CoTaskMemAlloc, for the caller to free; else null.
    HRESULT ExpandScript(const char* script, char** out) const noexcept;
    // Steps the parse position over tab, line feed, carriage return and blank.
    void SkipWhitespace() noexcept;
    // Reads the next word or quoted token into token; DISP_E_EXCEPTION at the end of the text,
    // for a quote that is never closed and for a token that does not fit.
    HRESULT ReadToken(TokenBuffer& token) noexcept;
    // True when position is at a single quote that is not the first of a doubled quote.
    static bool IsQuoteEnd(const char* position) noexcept;

    // What a walk does with the keys and values of a block: makes them, removes them, or only
    // reads them (a block whose key is absent).
    enum class WalkMode { kRegister, kUnregister, kSkip };
    // Walks the items of one block in mode, starting just past its "{"; on success the current
    // token is the block's closing "}". The parent key is never closed here.
    HRESULT WalkKeyBlock(TokenBuffer& token, HKEY parent, WalkMode mode) noexcept;
    // The operations with 4096-byte buffers of their own stay out of line, so that these
    // buffers are never part of the recursive walk's stack frame.

    // Reads "type value" after an "=" and writes it into key (valueName null: the default
    // value); then reads the token after the value.
    [[gnu::noinline]] HRESULT WriteValue(HKEY key, const char* valueName,
                                         TokenBuffer& token) noexcept;
    // When token begins with "=", reads the type, the value and the token after them.
    [[gnu::noinline]] HRESULT SkipAssignment(TokenBuffer& token) noexcept;

    const char* position() const noexcept { return position_; }
    void set_position(const char* position) noexcept { position_ = position; }

private:
    // The three walks, one for each mode; each starts at the block's first token.
    HRESULT RegisterBlock(TokenBuffer& token, HKEY parent) noexcept;
    HRESULT UnregisterBlock(TokenBuffer& token, HKEY parent) noexcept;
    HRESULT SkipBlock(TokenBuffer& token, HKEY parent) noexcept;
    HRESULT ReadItemPrefix(TokenBuffer& token, bool* noRemove) noexcept;
    HRESULT SkipKeyItem(TokenBuffer& token) noexcept;
    [[gnu::noinline]] HRESULT WalkValueLine(TokenBuffer& token, HKEY parent,
                                            WalkMode mode) noexcept;
    [[gnu::noinline]] HRESULT UnregisterBlockAgain(TokenBuffer& token, HKEY parent,
                                                   const char* name,
                                                   const char* blockStart) noexcept;
    [[gnu::noinline]] HRESULT RegisterKey(KeyHolder& current, HKEY parent,
                                          TokenBuffer& token) noexcept;

    const char* position_ = nullptr;
    const ReplacementMap* map_;
    int depth_ = 0; // blocks being walked, the root block included
};

// True when a single-byte backslash occurs in text (a backslash trail byte does not count).
bool HasBackslash(const char* text) noexcept;

// The predefined root key a root-block name stands for, or null.
HKEY LookupRootKey(const char* name) noexcept;
// The variant type of a value-type letter; false for any other token.
bool LookupValueType(const char* letter, VARTYPE* type) noexcept;
// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", 0 for every other byte.
int HexDigitValue(char digit) noexcept;
// True when the key has a subkey; a failed query counts as none.
bool HasSubkeys(HKEY key) noexcept;
// True when the key has a named value: two values or more, or one whose name is not empty.
[[gnu::noinline]] bool HasValues(HKEY key) noexcept;
// HasSubkeys and HasValues of one key from a single RegQueryInfoKeyA (and, for exactly one value,
// RegEnumValueA); a failed query counts as neither.
struct KeyContents {
    bool subkeys;
    bool values;
};
[[gnu::noinline]] KeyContents QueryKeyContents(HKEY key) noexcept;
// True when name equals an entry of the never-delete list without regard to case.
bool IsNeverDeleted(const char* name) noexcept;

// Loads the library at modulePath as a data file, finds resource id (low 16 bits) of the type,
// and runs its text with the map in the given mode.
HRESULT RunScriptResource(const ReplacementMap& map, const wchar_t* modulePath, UINT id,
                          const wchar_t* type, BOOL registerMode) noexcept;

} // namespace cordreg
