// The control panel's four natives, declared by javac -h, and the operations onLoad and onSave run:
// the library's own exports and queries.
#include "zorvik_plugin_panel_VelunorPlatform.h"

#include "iexplorer/iexplorer.h"
#include "panel/panel.h"
#include "settings/settings.h"

#include "cordreg.h"

namespace {

// The queries in the exports' shape, 1 or 0.
template <bool (*Query)()> int Answer() {
    return Query() ? 1 : 0;
}

const cordreg::PanelOperations kLibraryOperations = {
    Answer<cordreg::IsJava2IExplorerDefault>,
    Answer<cordreg::IsNewerPluginRegistered>,
    MakeJava2IExplorerDefault,
    UnmakeJava2IExplorerDefault,
    IsJava2Netscape6Default,
    MakeJava2Netscape6Default,
    UnmakeJava2Netscape6Default,
    Answer<cordreg::IsSysTrayEnabled>,
    ShowSysTray,
};

} // namespace

JNIEXPORT jobject JNICALL Java_zorvik_plugin_panel_VelunorPlatform_init(JNIEnv* env, jclass) {
    return cordreg::RunInit(env);
}

JNIEXPORT void JNICALL Java_zorvik_plugin_panel_VelunorPlatform_onLoad(JNIEnv* env, jclass,
                                                                       jobject panel) {
    cordreg::RunOnLoad(env, panel, kLibraryOperations);
}

JNIEXPORT void JNICALL Java_zorvik_plugin_panel_VelunorPlatform_onSave(JNIEnv* env, jclass,
                                                                       jobject panel) {
    cordreg::RunOnSave(env, panel, kLibraryOperations);
}

JNIEXPORT jboolean JNICALL Java_zorvik_plugin_panel_VelunorPlatform_showURL(JNIEnv* env, jclass,
                                                                            jstring url) {
    return cordreg::RunShowUrl(env, url);
}
