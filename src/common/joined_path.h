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

template <size_t A, size_t B>
constexpr FixedText<A + B> JoinPath(const char (&parent)[A], const FixedText<B>& child) {
    return JoinPath(parent, child.text);
}

// "first" and "second" as one text, for a message that names a path.
template <size_t A, size_t B>
constexpr FixedText<A + B - 1> JoinText(const char (&first)[A], const char (&second)[B]) {
    FixedText<A + B - 1> joined{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < A; ++i) {
        joined.text[at++] = first[i];
    }
    for (size_t i = 0; i < B; ++i) {
        joined.text[at++] = second[i];
    }
    return joined;
}

template <size_t A, size_t B>
constexpr FixedText<A + B - 1> JoinText(const FixedText<A>& first, const char (&second)[B]) {
    return JoinText(first.text, second);
}

template <size_t A, size_t B>
constexpr FixedText<A + B - 1> JoinText(const char (&first)[A], const FixedText<B>& second) {
    return JoinText(first, second.text);
}

// ASCII text as UTF-16, character for character; each backslash becomes slash.
template <size_t Size> struct FixedWideText {
    wchar_t text[Size];
    constexpr operator const wchar_t*() const { return text; }
};

template <size_t Size>
constexpr FixedWideText<Size> WidenAscii(const FixedText<Size>& ascii, wchar_t slash = L'\\') {
    FixedWideText<Size> wide{};
    for (size_t i = 0; i < Size; ++i) {
        wide.text[i] = ascii.text[i] == '\\' ? slash : static_cast<wchar_t>(ascii.text[i]);
    }
    return wide;
}

// "first", "middle" and "last" as one wide text.
template <size_t A, size_t B, size_t C>
constexpr FixedWideText<A + B + C - 2>
JoinWide(const wchar_t (&first)[A], const FixedWideText<B>& middle, const wchar_t (&last)[C]) {
    FixedWideText<A + B + C - 2> joined{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < A; ++i) {
        joined.text[at++] = first[i];
    }
    for (size_t i = 0; i + 1 < B; ++i) {
        joined.text[at++] = middle.text[i];
    }
    for (size_t i = 0; i < C; ++i) {
        joined.text[at++] = last[i];
    }
    return joined;
}

// The number of levels of a path: its backslashes and one.
template <size_t Size> constexpr size_t LevelCount(const FixedText<Size>& path) {
    size_t count = 1;
    for (size_t i = 0; i + 1 < Size && path.text[i] != '\0'; ++i) {
        count += path.text[i] == '\\' ? 1 : 0;
    }
    return count;
}

// A path split into its levels: each backslash ended, and where each level starts.
template <size_t Size, size_t Depth> struct PathLevels {
    char text[Size];
    size_t starts[Depth];
    constexpr const char* operator[](size_t level) const { return text + starts[level]; }
};

template <size_t Depth, size_t Size>
constexpr PathLevels<Size, Depth> SplitPath(const FixedText<Size>& path) {
    PathLevels<Size, Depth> levels{};
    size_t level = 0;
    for (size_t i = 0; i < Size; ++i) {
        const bool slash = path.text[i] == '\\';
        levels.text[i] = slash ? '\0' : path.text[i];
        if (slash && level + 1 < Depth) {
            levels.starts[++level] = i + 1;
        }
    }
    return levels;
}

} // namespace cordreg
