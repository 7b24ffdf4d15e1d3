// Text between Windows' UTF-16 and Java's strings.
#pragma once

#include <jni.h>

#include <string>

namespace cordreg {

// A Java string holding the zero-terminated UTF-16 text. Null when the VM cannot make it (its
// exception is then pending).
jstring NewJavaString(JNIEnv* env, const wchar_t* text);

// The characters of a Java string as a zero-terminated UTF-16 text. False when the VM cannot
// hand them out (its exception is then pending).
bool CopyJavaString(JNIEnv* env, jstring str, std::wstring* text);

} // namespace cordreg
