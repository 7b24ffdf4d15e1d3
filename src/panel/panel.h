// The routines behind the control panel's natives, and what the natives share.
#pragma once

#include <jni.h>

#include "settings/runtimes.h"

#include <cstddef>

namespace cordreg {

// Fixed buffers of the natives, in characters: the profile folder, and the runtime list's names,
// key paths and folders.
inline constexpr size_t kPanelPathSize = kRuntimeTextSize;

// Puts the user's profile folder, or the Windows folder when USERPROFILE is missing, empty or
// longer than the buffer holds, into buffer (kPanelPathSize characters). False only for a
// null buffer. Read as UTF-16: the folder's name reaches Java as Windows holds it, whatever the
// ANSI code page can show.
bool FindUserHomeDirectory(wchar_t* buffer);

// Appends to the Vector, for each version subkey of HKLM\keyPath at or above minimum (lstrcmpW)
// that has a readable "VelunorJavaHome", the version's name and then that folder, as Strings.
// Stops early, with the Java exception pending, when the VM cannot take a string.
void ListInstalledRuntimes(JNIEnv* env, const wchar_t* keyPath, const wchar_t* minimum,
                           jobject vector);

// The browser and tray operations onLoad and onSave run, in the exports' shape. The natives hand
// in the library's own (exports/natives.cpp); tests hand in scripted ones.
struct PanelOperations {
    int (*isIExplorerDefault)();
    int (*isNewerPluginRegistered)();
    int (*makeIExplorerDefault)();
    int (*unmakeIExplorerDefault)();
    int (*isNetscape6Default)();
    int (*makeNetscape6Default)();
    int (*unmakeNetscape6Default)();
    int (*isSysTrayEnabled)();
    int (*showSysTray)(int show);
};

// The body of init: points "user.home" at the user's profile folder (at "java.home" when the
// profile's name cannot be made a string); the previous value, or null with the VM's exception
// pending. Guarded as the natives are.
jobject RunInit(JNIEnv* env) noexcept;
// The body of showURL: opens url in a new window of Internet Explorer's application object.
// Guarded as the natives are.
jboolean RunShowUrl(JNIEnv* env, jstring url) noexcept;

// The bodies of onLoad and onSave with the operations they run, guarded as the natives are:
// nothing raised inside leaves them, a pending Java exception stays for the caller.
void RunOnLoad(JNIEnv* env, jobject panel, const PanelOperations& operations) noexcept;
void RunOnSave(JNIEnv* env, jobject panel, const PanelOperations& operations) noexcept;

// Thrown inside a native when a Java call left an exception pending: JNI then allows only a
// few calls (DeleteLocalRef among them), so the native unwinds and lets its caller see it.
struct JavaExceptionPending {};
void StopIfJavaThrew(JNIEnv* env);

} // namespace cordreg
