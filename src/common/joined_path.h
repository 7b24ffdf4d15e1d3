// Registry paths joined at compile time, so that a key below another is spelled from its parent.
#pragma once

#include <cstddef>

namespace cordreg {

// A zero-terminated text of a fixed size, made by JoinPath; reads as a const char*.
template <size_t Size> struct FixedText {
    char text[Size];
    constexpr operator const char*() const { return text; }
};

// "parent\child": both zero-terminated; the result has room for their characters, the
// backslash and one zero.
template <size_t A, size_t B>
constexpr FixedText<A + B> JoinPath(const char (&parent)[A], const char (&child)[B]) {
    FixedText<A + B> joined{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < A; ++i) {
        joined.text[at++] = parent[i];
    }
    joined.text[at++] = '\\';
    for (size_t i = 0; i < B; ++i) {
        joined.text[at++] = child[i];
    }
    return joined;
}

template <size_t A, size_t B>
constexpr FixedText<A + B> JoinPath(const FixedText<A>& parent, const char (&child)[B]) {
    return JoinPath(parent.text, child);
}

} // namespace cordreg
