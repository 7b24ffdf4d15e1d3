// The change layer's registry and file calls: each records what it replaces, then makes the
// platform call; a change that fails is undone from its last record back to its first.
#include "change/change.h"

#include "change/capture_internal.h"
#include "change/key_names_internal.h"
#include "change/scope_internal.h"
#include "common/text.h"

#include <string>

namespace cordreg {
namespace change {
namespace {

// The result of a platform call that changes all or nothing, made after its record was kept
// (recorded true): a failure changed nothing, so its record goes, and it fails the change.
LONG AppliedWhole(LONG result, bool recorded) {
    if (result != ERROR_SUCCESS && recorded && ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->journal.DropLast();
    }
    if (result != ERROR_SUCCESS) {
        Fail();
    }
    return result;
}

// Creates name below parent. Within a change the first level of it that does not exist is
// recorded first (missing, when the caller has just found it missing, else probed here), except
// below a key that the change created: nothing below such a key existed before the change.
LONG Create(HKEY parent, const char* name, REGSAM access, HKEY* created,
            const std::wstring* missing) {
    *created = nullptr;
    bool recorded = false;
    std::wstring wideName;
    if (ThisThreadsChange() != nullptr) {
        wideName = Widen(name);
        std::wstring probed;
        if (!IsNewKey(parent) &&
            (missing != nullptr || FirstMissingLevel(parent, wideName, &probed))) {
            std::wstring path;
            if (!ChildPath(parent, missing != nullptr ? *missing : probed, &path)) {
                Fail();
                return ERROR_CANTREAD;
            }
            RecordWriter record = Begin(RecordKind::KeyAbsent, path);
            if (!Keep(record)) {
                return ERROR_CANTWRITE;
            }
            recorded = true;
        }
    }
    DWORD disposition = 0;
    const LONG result =
        AppliedWhole(RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                     nullptr, created, &disposition),
                     recorded);
    if (result == ERROR_SUCCESS) {
        Remember(*created, parent, wideName, recorded && disposition == REG_CREATED_NEW_KEY);
    }
    return result;
}

} // namespace

LONG Applied(LONG result) {
    if (result != ERROR_SUCCESS) {
        Fail();
    }
    return result;
}

LONG CreateKey(HKEY parent, const char* name, REGSAM access, HKEY* created) try {
    *created = nullptr;
    return Create(parent, name, access, created, nullptr);
} catch (...) {
    return OutOfMemory(created);
}

LONG OpenOrCreateKey(HKEY parent, const char* name, REGSAM access, HKEY* key) try {
    *key = nullptr;
    if (ThisThreadsChange() == nullptr || IsNewKey(parent)) {
        // One RegCreateKeyExA opens an existing key or creates a new one. Below a key that the
        // change created there is nothing to record either: each key there is new, or was made
        // by the change.
        DWORD disposition = 0;
        const LONG result = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            access, nullptr, key, &disposition);
        if (ThisThreadsChange() != nullptr && AppliedWhole(result, false) == ERROR_SUCCESS) {
            Remember(*key, parent, Widen(name), false);
        }
        return result;
    }
    const LONG opened = RegOpenKeyExA(parent, name, 0, access, key);
    const std::wstring wideName = Widen(name);
    if (opened == ERROR_SUCCESS) {
        Remember(*key, parent, wideName, false);
    }
    if (opened != ERROR_FILE_NOT_FOUND) {
        return opened;
    }
    // The open has just found the key missing: a key of one level is not probed again.
    return Create(parent, name, access, key,
                  wideName.find(L'\\') == std::wstring::npos ? &wideName : nullptr);
} catch (...) {
    return OutOfMemory(key);
}

LONG SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) try {
    // A key that the change created had no values before it: undoing its creation removes this
    // one with it.
    const bool record = ThisThreadsChange() != nullptr && !IsNewKey(key);
    bool existed = false;
    if (record && !RecordValue(key, name, true, &existed)) {
        return ERROR_CANTWRITE;
    }
    return AppliedWhole(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
                        record);
} catch (...) {
    return OutOfMemory();
}

LONG DeleteValue(HKEY key, const char* name) try {
    if (ThisThreadsChange() != nullptr) {
        bool existed = false;
        if (!RecordValue(key, name, false, &existed)) {
            return ERROR_CANTWRITE;
        }
        if (!existed) {
            return ERROR_FILE_NOT_FOUND;
        }
    }
    return AppliedWhole(RegDeleteValueA(key, name), ThisThreadsChange() != nullptr);
} catch (...) {
    return OutOfMemory();
}

bool SetText(HKEY key, const char* name, const char* text) noexcept {
    const DWORD length = static_cast<DWORD>(lstrlenA(text));
    return SetValue(key, name, REG_SZ, text, length + 1) == ERROR_SUCCESS;
}

LONG DeleteKey(HKEY parent, const char* name) {
    bool recorded = false;
    if (ThisThreadsChange() != nullptr) {
        CORDREG_RETURN_IF_WIN32_ERROR(RecordTree(parent, name, &recorded));
    }
    const LONG result = RegDeleteKeyA(parent, name);
    // A key that is not there was not changed.
    return result == ERROR_FILE_NOT_FOUND ? result : AppliedWhole(result, recorded);
}

bool RemoveFile(const char* path) {
    if (ThisThreadsChange() != nullptr && !RecordFile(path)) {
        return false;
    }
    if (DeleteFileA(path)) {
        return true;
    }
    const DWORD error = GetLastError();
    Applied(static_cast<LONG>(error));
    SetLastError(error);
    return false;
}

bool CopyOver(const char* from, const char* to) {
    if (ThisThreadsChange() != nullptr && !RecordFile(to)) {
        return false;
    }
    if (CopyFileA(from, to, FALSE)) {
        return true;
    }
    const DWORD error = GetLastError();
    Applied(static_cast<LONG>(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT));
    SetLastError(error);
    return false;
}

} // namespace change
} // namespace cordreg
