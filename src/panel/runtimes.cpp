// The user's home folder and the installed Java runtimes, as the control panel shows them.
#include "panel/panel.h"

#include "panel/java_text.h"
#include "settings/runtimes.h"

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
    auto add = [&](const wchar_t* version, const wchar_t* folder) {
        return AddString(env, vector, addElement, version) &&
               AddString(env, vector, addElement, folder);
    };
    ForEachInstalledRuntime(keyPath, minimum, add);
}

} // namespace cordreg
