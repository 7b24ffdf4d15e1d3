// Whether Internet Explorer runs applets through this plug-in, or through a newer one.
#include "iexplorer/iexplorer.h"

#include "registry/registry_text.h"
#include "common/plugin_constants.h"
#include "settings/settings.h"

namespace cordreg {

bool ReadAppletTreatAs(char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    KeyHolder levels[2];
    const REGSAM masks[] = {KEY_READ, KEY_READ};
    if (ReachKeyPath(levels, HKEY_CLASSES_ROOT, kAppletClassLevels, masks, 2) != ERROR_SUCCESS) {
        return false;
    }
    KeyHolder treatAs;
    if (treatAs.Open(levels[1].Get(), kTreatAsKey, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    // A text that fills the whole buffer without a zero cannot be compared without reading past
    // the buffer's end: it counts as unreadable.
    return ReadRegistryText(treatAs.Get(), static_cast<const char*>(nullptr), buffer, size);
}

bool NamesPluginAppletClass(const char* classId) {
    return lstrcmpiA(kPluginAppletClsid, classId) == 0;
}

AppletRedirection ReadAppletRedirection(char (&classId)[kClassIdTextSize]) {
    if (!ReadAppletTreatAs(classId, kClassIdTextSize) || classId[0] == '\0') {
        classId[0] = '\0';
        return AppletRedirection::kNone;
    }
    return NamesPluginAppletClass(classId) ? AppletRedirection::kOwn : AppletRedirection::kOther;
}

bool IsJava2IExplorerDefault() {
    char treatAs[kClassIdTextSize];
    if (!ReadAppletTreatAs(treatAs, sizeof(treatAs))) {
        return false;
    }
    DWORD use = 0;
    if (!ReadPluginNumber(kUseJava2IExplorerValue, &use)) {
        return false;
    }
    return NamesPluginAppletClass(treatAs) && use == 1;
}

bool IsNewerPluginRegistered() {
    char treatAs[kClassIdTextSize];
    if (!ReadAppletTreatAs(treatAs, sizeof(treatAs))) {
        return false;
    }
    // The system's case-insensitive text order: for class ids in registry form, the first
    // hexadecimal digit that differs decides.
    return lstrcmpiA(treatAs, kPluginAppletClsid) > 0;
}

} // namespace cordreg
