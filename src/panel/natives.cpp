// The bodies of the control panel's natives init, onLoad and onSave.
#include "common/result.h"
#include "panel/java_refs.h"
#include "panel/java_text.h"
#include "panel/panel.h"
#include "settings/settings.h"

namespace cordreg {
namespace {

constexpr char kBrowserPanelClass[] = "zorvik/plugin/panel/BrowserPanel";

// ---- init

jobject PointUserHomeAtProfile(JNIEnv* env) {
    if (env == nullptr) {
        return nullptr;
    }
    wchar_t profile[kPanelPathSize];
    FindUserHomeDirectory(profile);
    jobject home = NewJavaString(env, profile);
    // A string the VM could not make leaves its OutOfMemoryError pending, and JNI allows no
    // lookups until it is cleared; "java.home" stands in for the profile then.
    if (home == nullptr && env->ExceptionCheck()) {
        env->ExceptionClear();
    }
    // Any lookup or call below that fails leaves the VM's exception pending for the caller. After
    // each Java call JNI allows nothing but the exception functions until the exception is
    // looked for (HotSpot's -Xcheck:jni reports any other call), even when the call answered.
    jclass system = env->FindClass("java/lang/System");
    if (system == nullptr) {
        return nullptr;
    }
    const jmethodID getProperties =
        env->GetStaticMethodID(system, "getProperties", "()Ljava/util/Properties;");
    if (getProperties == nullptr) {
        return nullptr;
    }
    jobject properties = env->CallStaticObjectMethod(system, getProperties);
    StopIfJavaThrew(env);
    if (properties == nullptr) {
        return nullptr;
    }
    jclass propertiesClass = env->GetObjectClass(properties);
    if (propertiesClass == nullptr) {
        return nullptr; // the VM's OutOfMemoryError is pending
    }
    if (home == nullptr) {
        const jmethodID get =
            env->GetMethodID(propertiesClass, "get", "(Ljava/lang/Object;)Ljava/lang/Object;");
        jstring javaHomeKey = get != nullptr ? env->NewStringUTF("java.home") : nullptr;
        if (javaHomeKey == nullptr) {
            return nullptr;
        }
        home = env->CallObjectMethod(properties, get, javaHomeKey);
        StopIfJavaThrew(env);
        if (home == nullptr) {
            return nullptr; // "user.home" stays as it is
        }
    }
    const jmethodID put = env->GetMethodID(
        propertiesClass, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    jstring userHomeKey = put != nullptr ? env->NewStringUTF("user.home") : nullptr;
    if (userHomeKey == nullptr) {
        return nullptr;
    }
    jobject previous = env->CallObjectMethod(properties, put, userHomeKey, home);
    StopIfJavaThrew(env);
    return previous;
}

// ---- onLoad

// The machine's state as the panel's check boxes show it; each query runs just before the
// setter that receives its answer.
struct StateSetter {
    const char* setter;
    int (*PanelOperations::*query)();
};
const StateSetter kStateSetters[] = {
    {"setIExplorerDefault", &PanelOperations::isIExplorerDefault},
    {"setNetscape6Default", &PanelOperations::isNetscape6Default},
    {"setShowSysTray", &PanelOperations::isSysTrayEnabled},
};

void SetPanelFlag(const SmartJObjectRef& panel, const char* setter, bool value) {
    panel.CallVoidMethod(setter, "(Z)V", value ? 1 : 0);
    StopIfJavaThrew(panel.Env());
}

jobject NewRuntimeList(JNIEnv* env, const SmartJClassRef& vectorClass, const wchar_t* keyPath) {
    jobject list = vectorClass.NewObject("<init>", "()V");
    StopIfJavaThrew(env);
    ListInstalledRuntimes(env, keyPath, kMinimumListedVersion, list);
    StopIfJavaThrew(env);
    return list;
}

void LoadPanel(JNIEnv* env, jobject panel, const PanelOperations& operations) {
    const SmartJClassRef vectorClass(env, "java/util/Vector");
    jobject runtimes = NewRuntimeList(env, vectorClass, kRuntimeListKey);
    jobject kits = NewRuntimeList(env, vectorClass, kDevelopmentKitListKey);
    const SmartJObjectRef panelRef(env, panel);
    panelRef.CallVoidMethod("setInstalledJREList", "(Ljava/util/Vector;)V", runtimes);
    StopIfJavaThrew(env);
    panelRef.CallVoidMethod("setInstalledJDKList", "(Ljava/util/Vector;)V", kits);
    StopIfJavaThrew(env);
    for (const StateSetter& state : kStateSetters) {
        SetPanelFlag(panelRef, state.setter, (operations.*state.query)() != 0);
    }
    SetPanelFlag(panelRef, "setShowBrowserPanel", true);
}

// ---- onSave

// One browser the panel switches: the panel's check box, the machine's state, the two changes,
// and for Internet Explorer the question before a newer plug-in is taken over.
struct Browser {
    const char* panelQuery;
    const char* panelSetter;
    int (*PanelOperations::*isDefault)();
    int (*PanelOperations::*makeDefault)();
    int (*PanelOperations::*unmakeDefault)();
    int (*PanelOperations::*newerPluginRegistered)(); // null: nothing to ask
    const char* errorDialog;
};
const Browser kBrowsers[] = {
    {"isIExplorerDefault", "setIExplorerDefault", &PanelOperations::isIExplorerDefault,
     &PanelOperations::makeIExplorerDefault, &PanelOperations::unmakeIExplorerDefault,
     &PanelOperations::isNewerPluginRegistered, "showIExplorerErrorDialog"},
    {"isNetscape6Default", "setNetscape6Default", &PanelOperations::isNetscape6Default,
     &PanelOperations::makeNetscape6Default, &PanelOperations::unmakeNetscape6Default, nullptr,
     "showNetscape6ErrorDialog"},
};

bool PanelFlag(const SmartJObjectRef& panel, const char* query) {
    const jboolean value = panel.CallBooleanMethod(query, "()Z");
    StopIfJavaThrew(panel.Env());
    return value != JNI_FALSE;
}

// Brings the machine to the panel's check box. False when a change failed; then the check box
// is put back. A refused take-over is no failure: the check box goes back, nothing changes.
bool ApplyBrowser(const Browser& browser, const PanelOperations& operations,
                  const SmartJObjectRef& panel, const SmartJClassRef& dialogs, bool* changed) {
    const bool wanted = PanelFlag(panel, browser.panelQuery);
    const bool active = (operations.*browser.isDefault)() != 0;
    if (wanted == active) {
        return true;
    }
    if (wanted && browser.newerPluginRegistered != nullptr &&
        (operations.*browser.newerPluginRegistered)() != 0) {
        const jboolean takeOver = dialogs.CallStaticBooleanMethod("showAlertDialog", "()Z");
        StopIfJavaThrew(panel.Env());
        if (takeOver == JNI_FALSE) {
            SetPanelFlag(panel, browser.panelSetter, false);
            return true;
        }
    }
    const bool succeeded =
        (operations.*(wanted ? browser.makeDefault : browser.unmakeDefault))() != 0;
    *changed = true;
    if (!succeeded) {
        SetPanelFlag(panel, browser.panelSetter, active);
    }
    return succeeded;
}

void ShowDialog(const SmartJClassRef& dialogs, const char* name) {
    dialogs.CallStaticVoidMethod(name, "()V");
    StopIfJavaThrew(dialogs.Env());
}

void SavePanel(JNIEnv* env, jobject panel, const PanelOperations& operations) {
    const SmartJObjectRef panelRef(env, panel);
    // A reference the VM could not make leaves its OutOfMemoryError pending, and FindClass may
    // not follow then.
    StopIfJavaThrew(env);
    const SmartJClassRef dialogs(env, kBrowserPanelClass);

    bool changed = false;
    bool succeeded[sizeof(kBrowsers) / sizeof(kBrowsers[0])];
    bool allSucceeded = true;
    for (size_t i = 0; i < sizeof(kBrowsers) / sizeof(kBrowsers[0]); ++i) {
        succeeded[i] = ApplyBrowser(kBrowsers[i], operations, panelRef, dialogs, &changed);
        allSucceeded = allSucceeded && succeeded[i];
    }

    // One success dialog, or the error dialog of each browser that failed, in browser order.
    if (changed) {
        if (allSucceeded) {
            ShowDialog(dialogs, "showSuccessDialog");
        } else {
            for (size_t i = 0; i < sizeof(kBrowsers) / sizeof(kBrowsers[0]); ++i) {
                if (!succeeded[i]) {
                    ShowDialog(dialogs, kBrowsers[i].errorDialog);
                }
            }
        }
    }

    // The tray switch shows no dialog; a failed switch puts the check box back.
    const bool wanted = PanelFlag(panelRef, "isSysTrayEnabled");
    if (wanted != (operations.isSysTrayEnabled() != 0) &&
        operations.showSysTray(wanted ? 1 : 0) == 0) {
        SetPanelFlag(panelRef, "setShowSysTray", !wanted);
    }
}

} // namespace

jobject RunInit(JNIEnv* env) noexcept {
    return GuardNative<jobject>(nullptr, [&] { return PointUserHomeAtProfile(env); });
}

void RunOnLoad(JNIEnv* env, jobject panel, const PanelOperations& operations) noexcept {
    GuardNative(false, [&] {
        LoadPanel(env, panel, operations);
        return true;
    });
}

void RunOnSave(JNIEnv* env, jobject panel, const PanelOperations& operations) noexcept {
    GuardNative(false, [&] {
        SavePanel(env, panel, operations);
        return true;
    });
}

} // namespace cordreg
