// The user's home folder and the installed Java runtimes, as the control panel shows them.
#include "panel/panel.h"

#include "panel/java_text.h"
#include "settings/registry_text.h"
#include "settings/settings.h"

#include <cstdio>

namespace cordreg {

void StopIfJavaThrew(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        throw JavaExceptionPending{};
    }
}

bool FindUserHomeDirectory(wchar_t* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    buffer[0] = L'\0';
    // 0: missing or empty. kPanelPathSize or more: the size the value would need; the buffer was
    // not filled, and a cut path would name another folder, so the Windows folder stands in.
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer, kPanelPathSize);
    if (length == 0 || length >= kPanelPathSize) {
        const UINT windows = GetWindowsDirectoryW(buffer, kPanelPathSize);
        if (windows == 0 || windows >= kPanelPathSize) {
            buffer[0] = L'\0';
        }
    }
    return true;
}

int ReadVelunorJavaHome(const char* versionKeyPath, char* buffer) {
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, versionKeyPath, kKeyRead) != ERROR_SUCCESS) {
        return 0;
    }
    // Registry data need not end in a zero: a text that fills the whole buffer without one
    // counts as unreadable rather than running on past it.
    return ReadRegistryText(key.Get(), kVelunorJavaHomeValue, buffer, kPanelPathSize) ? 1 : 0;
}

namespace {

// Vector.addElement(String of text). The string's reference goes as soon as the Vector holds
// the string: a key with many versions must not exhaust the native's local references.
bool AddString(JNIEnv* env, jobject vector, jmethodID addElement, const char* text) {
    jstring str = NewJavaStringFromAnsi(env, text);
    if (str == nullptr) {
        return false;
    }
    env->CallVoidMethod(vector, addElement, str);
    env->DeleteLocalRef(str);
    return env->ExceptionCheck() == JNI_FALSE;
}

} // namespace

void ListInstalledRuntimes(JNIEnv* env, const char* keyPath, const char* minimum, jobject vector) {
    if (vector == nullptr) {
        return;
    }
    jclass vectorClass = env->GetObjectClass(vector);
    const jmethodID addElement =
        vectorClass != nullptr
            ? env->GetMethodID(vectorClass, "addElement", "(Ljava/lang/Object;)V")
            : nullptr;
    if (addElement == nullptr) {
        return; // NoSuchMethodError is pending
    }
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, kKeyRead) != ERROR_SUCCESS) {
        return;
    }
    char name[kPanelPathSize];
    char versionPath[kPanelPathSize];
    char home[kPanelPathSize];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = kPanelPathSize;
        if (RegEnumKeyExA(key.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (lstrcmpA(name, minimum) < 0) {
            continue;
        }
        // A path that does not fit the buffer cannot be opened as named: skip the version.
        const int length = std::snprintf(versionPath, sizeof(versionPath), "%s\\%s", keyPath, name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(versionPath)) {
            continue;
        }
        if (ReadVelunorJavaHome(versionPath, home) == 0) {
            continue;
        }
        if (!AddString(env, vector, addElement, name) ||
            !AddString(env, vector, addElement, home)) {
            return;
        }
    }
}

} // namespace cordreg
