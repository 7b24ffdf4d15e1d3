// Script expansion and the token reader, stepping through the ANSI text a character at a time
// (CharSpan).
#include "regscript/script_engine_internal.h"

#include <cstring>

#include "common/owner.h"

namespace cordreg {
namespace {

bool IsWhitespace(char byte) noexcept {
    return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}

// The growing output of ExpandScript: task memory that doubles whenever it is full.
class ExpansionBuffer {
public:
    bool Start(size_t capacity) noexcept {
        capacity_ = capacity == 0 ? 1 : capacity;
        length_ = 0;
        return AllocateTaskMem(data_, capacity_);
    }
    // Makes room for count more bytes.
    bool Reserve(size_t count) noexcept {
        while (capacity_ - length_ < count) {
            if (capacity_ > static_cast<size_t>(-1) / 2 || !GrowTaskMem(data_, capacity_ * 2)) {
                return false;
            }
            capacity_ *= 2;
        }
        return true;
    }
    bool Append(const char* bytes, size_t count) noexcept {
        if (!Reserve(count)) {
            return false;
        }
        std::memcpy(data_.Get() + length_, bytes, count);
        length_ += count;
        return true;
    }
    // Appends a wide value converted to the ANSI code page.
    HRESULT AppendWide(const wchar_t* value) noexcept {
        const int size = WideCharToMultiByte(CP_ACP, 0, value, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            return E_FAIL;
        }
        if (!Reserve(static_cast<size_t>(size))) {
            return E_OUTOFMEMORY;
        }
        const int written = WideCharToMultiByte(CP_ACP, 0, value, -1, data_.Get() + length_, size,
                                                nullptr, nullptr);
        if (written <= 0) {
            return E_FAIL;
        }
        length_ += static_cast<size_t>(written) - 1; // without the terminating zero
        return S_OK;
    }
    char* Release() noexcept { return data_.Release(); }

private:
    UniqueTaskMem<char> data_;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// Expands the %NAME% that starts at percent (which is followed by a name, not by "%") and
// moves *rest past its closing "%".
HRESULT AppendReplacement(const ReplacementMap* map, const char* percent, const char** rest,
                          ExpansionBuffer& buffer) noexcept {
    const char* name = percent + 1;
    const char* end = name;
    while (*end != '\0' && *end != '%') {
        end += CharSpan(end);
    }
    if (*end == '\0') {
        return DISP_E_EXCEPTION;
    }
    const size_t length = static_cast<size_t>(end - name);
    if (length >= kReplacementNameLimit) {
        return E_FAIL;
    }
    char copy[kReplacementNameLimit];
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    const wchar_t* value = map != nullptr ? map->Find(copy) : nullptr;
    if (value == nullptr) {
        return DISP_E_EXCEPTION;
    }
    CORDREG_RETURN_IF_FAILED(buffer.AppendWide(value));
    *rest = end + 1;
    return S_OK;
}

} // namespace

bool HasBackslash(const char* text) noexcept {
    for (size_t span; (span = CharSpan(text)) != 0; text += span) {
        if (span == 1 && *text == '\\') {
            return true;
        }
    }
    return false;
}

HRESULT ScriptInterpreter::ExpandScript(const char* script, char** out) const noexcept {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    // The task allocator's library for the span of the expansion; a caller that frees the text
    // afterwards holds it itself.
    const UniqueModule taskAllocator(LoadSystemLibrary(SystemLibrary::kOle32));
    *out = nullptr;
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    const size_t length = std::strlen(script);
    if (length > static_cast<size_t>(-1) / 2) {
        return E_OUTOFMEMORY;
    }
    ExpansionBuffer buffer;
    if (!buffer.Start(2 * length)) {
        return E_OUTOFMEMORY;
    }
    const char* position = script;
    while (*position != '\0') {
        if (*position != '%') {
            const size_t span = CharSpan(position);
            if (!buffer.Append(position, span)) {
                return E_OUTOFMEMORY;
            }
            position += span;
        } else if (position[1] == '%') {
            if (!buffer.Append("%", 1)) {
                return E_OUTOFMEMORY;
            }
            position += 2;
        } else {
            CORDREG_RETURN_IF_FAILED(AppendReplacement(map_, position, &position, buffer));
        }
    }
    if (!buffer.Append("", 1)) {
        return E_OUTOFMEMORY;
    }
    *out = buffer.Release();
    return S_OK;
}

void ScriptInterpreter::SkipWhitespace() noexcept {
    while (IsWhitespace(*position_)) {
        position_ += CharSpan(position_);
    }
}

bool ScriptInterpreter::IsQuoteEnd(const char* position) noexcept {
    return *position == '\'' && position[CharSpan(position)] != '\'';
}

HRESULT ScriptInterpreter::ReadToken(TokenBuffer& token) noexcept {
    SkipWhitespace();
    const char* position = position_;
    if (*position == '\0') {
        return DISP_E_EXCEPTION;
    }
    size_t used = 0;
    if (*position != '\'') {
        while (*position != '\0' && !IsWhitespace(*position)) {
            const size_t span = CharSpan(position);
            if (used + span >= kTokenSize) {
                return DISP_E_EXCEPTION; // no room left for the terminating zero
            }
            std::memcpy(token + used, position, span);
            used += span;
            position += span;
        }
        token[used] = '\0';
        position_ = position;
        return S_OK;
    }
    ++position; // the opening quote
    while (*position != '\0' && !IsQuoteEnd(position)) {
        if (*position == '\'') {
            ++position; // the first of a doubled quote; the second is copied
        }
        if (used + 2 >= kTokenSize) {
            return DISP_E_EXCEPTION;
        }
        const size_t span = CharSpan(position);
        std::memcpy(token + used, position, span);
        used += span;
        position += span;
    }
    if (*position == '\0') {
        return DISP_E_EXCEPTION; // the quote is never closed
    }
    token[used] = '\0';
    position_ = position + 1;
    return S_OK;
}

} // namespace cordreg
