// Text between Windows' ANSI code page and Java's UTF-16 strings.
#pragma once

#include <jni.h>

#include <string>

namespace cordreg {

// A Java string holding the zero-terminated UTF-16 text. Null when the VM cannot make it (its
// exception is then pending).
jstring NewJavaString(JNIEnv* env, const wchar_t* text);

// A Java string holding the ANSI text, converted with the system's ANSI code page. Null when
// the conversion fails or the VM cannot make the string (then with its exception pending).
jstring NewJavaStringFromAnsi(JNIEnv* env, const char* text);

// The characters of a Java string as a zero-terminated UTF-16 text. False when the VM cannot
// hand them out (its exception is then pending).
bool CopyJavaString(JNIEnv* env, jstring str, std::wstring* text);

} // namespace cordreg
