// Windows' UTF-16 texts to and from Java strings. Neither the ANSI code page nor Java's
// modified UTF-8 stands between them: the first loses what it cannot show, and ANSI bytes
// handed to NewStringUTF corrupt every character above 0x7F.
#include "panel/java_text.h"

#include <windows.h>

namespace cordreg {

static_assert(sizeof(jchar) == sizeof(wchar_t), "UTF-16 on both sides");

jstring NewJavaString(JNIEnv* env, const wchar_t* text) {
    return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(lstrlenW(text)));
}

namespace {

// The characters GetStringChars handed out, given back on every way out.
class PinnedChars {
public:
    PinnedChars(JNIEnv* env, jstring str)
        : env_(env), str_(str), chars_(env->GetStringChars(str, nullptr)) {}
    ~PinnedChars() {
        if (chars_ != nullptr) {
            env_->ReleaseStringChars(str_, chars_);
        }
    }
    PinnedChars(const PinnedChars&) = delete;
    PinnedChars& operator=(const PinnedChars&) = delete;
    const jchar* Get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring str_;
    const jchar* chars_;
};

} // namespace

bool CopyJavaString(JNIEnv* env, jstring str, std::wstring* text) {
    const jsize length = env->GetStringLength(str);
    const PinnedChars chars(env, str);
    if (chars.Get() == nullptr || length < 0) {
        return false;
    }
    // JNI's characters carry no terminating zero: copy exactly length of them.
    text->assign(reinterpret_cast<const wchar_t*>(chars.Get()), static_cast<size_t>(length));
    return true;
}

} // namespace cordreg
