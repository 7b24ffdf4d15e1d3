// The one layer through which the library changes the registry and the plug-in folders. Each
// call first records what it replaces; a change that fails is undone in reverse, so an export
// either makes all of its changes or none. Outside a change the calls only pass through.
#pragma once

#include "common/result.h"
#include "registry/key_holder.h"

#include <windows.h>

namespace cordreg {
namespace change {

// Like RegCreateKeyExA with no class, non-volatile, no security attributes; a key that did not
// exist is recorded as absent.
LONG CreateKey(HKEY parent, const char* name, REGSAM access, HKEY* created);
// Opens name below parent with access, creating it when it does not exist, in one call where the
// case allows: outside a change RegCreateKeyExA does both; inside one the key is opened first,
// so that only a key that is really created is recorded (as CreateKey records it). A key that
// exists but refuses access is neither opened nor created, and that failure is the caller's to
// handle, not the change's.
LONG OpenOrCreateKey(HKEY parent, const char* name, REGSAM access, HKEY* key);
// Like RegSetValueExA; the value's previous type and bytes, or its absence, are recorded.
LONG SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size);
// Like RegDeleteValueA. A value that does not exist is ERROR_FILE_NOT_FOUND and no change.
LONG DeleteValue(HKEY key, const char* name);
// Like RegDeleteKeyA (a key without subkeys); its values are recorded.
LONG DeleteKey(HKEY parent, const char* name);
// Deletes the subkey name of parent with everything below it, depth first, level by level; the
// whole subtree is recorded first.
LONG DeleteSubtree(HKEY parent, const char* name);
// Reaches name below parent with KEY_READ | KEY_WRITE, or creates it with all access when it
// cannot be opened (RegCreateKeyExA also opens a key that appeared in between).
LONG OpenOrCreateLevel(KeyHolder& level, HKEY parent, const char* name);
// Writes text as the REG_SZ value name of key (null: the default value), with its terminating
// zero; true when written.
bool SetText(HKEY key, const char* name, const char* text) noexcept;
// RemoveFile is DeleteFileA, CopyOver is CopyFileA(from, to, FALSE); the file's bytes, or its
// absence, are kept.
bool RemoveFile(const char* path);
bool CopyOver(const char* from, const char* to);
// Keeps the key at path below parent as it is, its whole subtree or its absence, for a platform
// service that changes it on its own (type-library registration); undo puts back exactly that.
LONG SaveKeyAsIs(HKEY parent, const char* path);
// Reports the result of a platform call whose change an earlier record already covers (a level
// of a subtree deletion, a type library the platform registered); returns result.
LONG Applied(LONG result);
// Records the subkey name of parent with everything below it before DeleteSubtree removes it;
// 0 also when there is no such key.
LONG SaveSubtree(HKEY parent, const char* name);

// One change: the lock across processes, the journal, and at the end commit or undo. An export
// creates one scope; a scope inside another joins the outer one.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // False when the change could not start (the lock timed out, or an unfinished change of an
    // earlier process could not be undone): the export must answer failure and change nothing.
    bool Begun() const { return begun_; }
    // Ends the change: it stays when succeeded and every recorded call succeeded; otherwise it
    // is undone. True when it stayed.
    bool End(bool succeeded);

private:
    bool begun_ = false;
    bool outer_ = false;
    bool ended_ = false;
};

// Runs operation (answering true when it succeeded) as one change; true only when the change
// stays.
template <typename Operation> bool RunChange(Operation operation) noexcept {
    return GuardBoundary(false, [&] {
        Scope scope;
        if (!scope.Begun()) {
            return false;
        }
        const bool succeeded = GuardBoundary(false, [&] { return static_cast<bool>(operation()); });
        return scope.End(succeeded);
    });
}

// The same for an operation answering an HRESULT: a change that is undone answers failed, the
// operation's own failure when it had one.
template <typename Operation> HRESULT RunChangeHr(Operation operation) noexcept {
    return GuardBoundary<HRESULT>(E_FAIL, [&] {
        Scope scope;
        if (!scope.Begun()) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        const HRESULT result = GuardBoundary<HRESULT>(E_FAIL, operation);
        if (scope.End(SUCCEEDED(result))) {
            return result;
        }
        return FAILED(result) ? result : E_FAIL;
    });
}

} // namespace change
} // namespace cordreg
