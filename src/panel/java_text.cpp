// Windows' UTF-16 texts to and from Java strings. Neither the ANSI code page nor Java's
// modified UTF-8 stands between them: the first loses what it cannot show, and ANSI bytes
// handed to NewStringUTF corrupt every character above 0x7F.
#include "panel/java_text.h"

#include "common/owner.h"

#include <windows.h>

namespace cordreg {

static_assert(sizeof(jchar) == sizeof(wchar_t), "UTF-16 on both sides");

jstring NewJavaString(JNIEnv* env, const wchar_t* text) {
    return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(lstrlenW(text)));
}

namespace {

// The characters GetStringChars handed out, given back to the string on every way out.
struct PinnedChars {
    JNIEnv* env;
    jstring str;
    const jchar* chars;
};
struct PinnedCharsTraits {
    using Handle = PinnedChars;
    static Handle Invalid() noexcept { return {nullptr, nullptr, nullptr}; }
    static bool IsValid(const Handle& held) noexcept { return held.chars != nullptr; }
    static void Close(Handle held) noexcept { held.env->ReleaseStringChars(held.str, held.chars); }
};
using UniquePinnedChars = Owner<PinnedCharsTraits>;

} // namespace

bool CopyJavaString(JNIEnv* env, jstring str, std::wstring* text) {
    const jsize length = env->GetStringLength(str);
    const UniquePinnedChars pinned(PinnedChars{env, str, env->GetStringChars(str, nullptr)});
    if (!pinned || length < 0) {
        return false;
    }
    // JNI's characters carry no terminating zero: copy exactly length of them.
    text->assign(reinterpret_cast<const wchar_t*>(pinned.Get().chars), static_cast<size_t>(length));
    return true;
}

} // namespace cordreg
