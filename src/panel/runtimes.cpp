// The user's home folder and the installed Java runtimes, as the control panel shows them.
#include "panel/panel.h"

#include "panel/java_text.h"
#include "settings/registry_text.h"
#include "settings/settings.h"

#include <cwchar>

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

bool ReadVelunorJavaHome(const wchar_t* versionKeyPath, wchar_t* buffer) {
    buffer[0] = L'\0';
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, versionKeyPath, kKeyRead) != ERROR_SUCCESS) {
        return false;
    }
    // Registry data need not end in a zero: a text that fills the whole buffer without one
    // counts as unreadable rather than running on past it.
    return ReadRegistryText(key.Get(), kVelunorJavaHomeValue, buffer, kPanelPathSize);
}

namespace {

// Vector.addElement(String of text). The string's reference goes as soon as the Vector holds
// the string: a key with many versions must not exhaust the native's local references.
bool AddString(JNIEnv* env, jobject vector, jmethodID addElement, const wchar_t* text) {
    jstring str = NewJavaString(env, text);
    if (str == nullptr) {
        return false;
    }
    env->CallVoidMethod(vector, addElement, str);
    env->DeleteLocalRef(str);
    return env->ExceptionCheck() == JNI_FALSE;
}

} // namespace

void ListInstalledRuntimes(JNIEnv* env, const wchar_t* keyPath, const wchar_t* minimum,
                           jobject vector) {
    if (vector == nullptr) {
        return;
    }
    jclass vectorClass = env->GetObjectClass(vector);
    const jmethodID addElement =
        vectorClass != nullptr
            ? env->GetMethodID(vectorClass, "addElement", "(Ljava/lang/Object;)V")
            : nullptr;
    // A method ID stays valid while its class is loaded, and the Vector keeps it loaded.
    env->DeleteLocalRef(vectorClass);
    if (addElement == nullptr) {
        return; // NoSuchMethodError is pending
    }
    KeyHolder key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, kKeyRead) != ERROR_SUCCESS) {
        return;
    }
    const size_t keyPathLength = static_cast<size_t>(lstrlenW(keyPath));
    wchar_t name[kPanelPathSize];
    wchar_t versionPath[kPanelPathSize];
    wchar_t home[kPanelPathSize];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = kPanelPathSize;
        const LONG enumerated =
            RegEnumKeyExW(key.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        // ERROR_MORE_DATA concerns this one name: the versions after it are still listed. Any
        // other failure (ERROR_NO_MORE_ITEMS, a key deleted meanwhile) would recur at every
        // later index, so it ends the walk.
        if (enumerated == ERROR_MORE_DATA) {
            continue;
        }
        if (enumerated != ERROR_SUCCESS) {
            break;
        }
        if (lstrcmpW(name, minimum) < 0) {
            continue;
        }
        // A path that does not fit the buffer cannot be opened as named: skip the version.
        if (keyPathLength + 1 + nameSize >= kPanelPathSize) {
            continue;
        }
        wmemcpy(versionPath, keyPath, keyPathLength);
        versionPath[keyPathLength] = L'\\';
        wmemcpy(versionPath + keyPathLength + 1, name, nameSize + 1);
        if (!ReadVelunorJavaHome(versionPath, home)) {
            continue;
        }
        if (!AddString(env, vector, addElement, name) ||
            !AddString(env, vector, addElement, home)) {
            return;
        }
    }
}

} // namespace cordreg
