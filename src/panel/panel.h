// The routines behind the control panel's natives, and what the natives share.
#pragma once

#include <jni.h>

#include <cstddef>

namespace cordreg {

// Fixed buffers of the natives, in characters: profile folder, subkey name, subkey path and
// runtime folder.
inline constexpr size_t kPanelPathSize = 260;

// Read-only keys under HKEY_LOCAL_MACHINE with one subkey per installed version. Their names and
// values are read in UTF-16: a runtime folder outside the ANSI code page reaches Java intact.
inline constexpr wchar_t kRuntimeListKey[] = L"SOFTWARE\\Orvane\\Java2 Runtime Environment";
inline constexpr wchar_t kDevelopmentKitListKey[] = L"SOFTWARE\\Orvane\\Java Development Kit";
inline constexpr wchar_t kMinimumListedVersion[] = L"1.4";
inline constexpr wchar_t kVelunorJavaHomeValue[] = L"VelunorJavaHome";

// Puts the user's profile folder, or the Windows folder when USERPROFILE is missing, empty or
// longer than the buffer holds, into buffer (kPanelPathSize characters). False only for a
// null buffer. Read as UTF-16: the folder's name reaches Java as Windows holds it, whatever the
// ANSI code page can show.
bool FindUserHomeDirectory(wchar_t* buffer);

// Reads "VelunorJavaHome" of HKLM\versionKeyPath into buffer (kPanelPathSize characters), always
// zero-terminated; true when it was read.
bool ReadVelunorJavaHome(const wchar_t* versionKeyPath, wchar_t* buffer);

// Appends to the Vector, for each version subkey of HKLM\keyPath at or above minimum (lstrcmpW)
// that has a readable "VelunorJavaHome", the version's name and then that folder, as Strings.
// Stops early, with the Java exception pending, when the VM cannot take a string.
void ListInstalledRuntimes(JNIEnv* env, const wchar_t* keyPath, const wchar_t* minimum,
                           jobject vector);

// Thrown inside a native when a Java call left an exception pending: JNI then allows only a
// few calls (DeleteLocalRef among them), so the native unwinds and lets its caller see it.
struct JavaExceptionPending {};
void StopIfJavaThrew(JNIEnv* env);

} // namespace cordreg
