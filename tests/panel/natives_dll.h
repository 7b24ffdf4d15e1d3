// The four natives as the Java VM finds them in cordreg.dll: by their decorated names.
#pragma once

#include <jni.h>

#include "support/loaded_module.h"

namespace paneltest {

struct DllNatives {
    using Init = jobject(JNICALL*)(JNIEnv*, jclass);
    using PanelCall = void(JNICALL*)(JNIEnv*, jclass, jobject);
    using ShowUrl = jboolean(JNICALL*)(JNIEnv*, jclass, jstring);

    explicit DllNatives(const testsupport::LoadedModule& library)
        : init(library.Get<Init>("_Java_zorvik_plugin_panel_VelunorPlatform_init@8")),
          onLoad(library.Get<PanelCall>("_Java_zorvik_plugin_panel_VelunorPlatform_onLoad@12")),
          onSave(library.Get<PanelCall>("_Java_zorvik_plugin_panel_VelunorPlatform_onSave@12")),
          showURL(library.Get<ShowUrl>("_Java_zorvik_plugin_panel_VelunorPlatform_showURL@12")) {}

    Init init;
    PanelCall onLoad;
    PanelCall onSave;
    ShowUrl showURL;
};

} // namespace paneltest
