// The names of the keys a change has seen, which its records give as the object manager names
// them. Internal to the change layer.
#pragma once

#include "registry/key_holder.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// Whether key did not exist when the change began (it, or a key above it, was created by it).
bool IsNewKey(HKEY key);

// The key's path for a record: a predefined root by its mark, any other key by the object
// manager's name, asked (NtQueryKey) at most once while the handle is open, or derived from
// the key it was reached from.
bool PathOf(HKEY key, std::wstring* path);

// Notes key, which the layer has just opened or created as name below parent; created tells
// that it did not exist before. Nothing is noted when memory runs out: the key is then asked
// for its name like any other, and what is written into it is recorded.
void Remember(HKEY key, HKEY parent, const std::wstring& name, bool created);

// The path of name below parent: the parent's (PathOf), a backslash, and name.
bool ChildPath(HKEY parent, const std::wstring& name, std::wstring* path);

// Starts what the change about to run knows of keys: nothing but the name of
// HKEY_LOCAL_MACHINE\SOFTWARE, when the journal's place has asked for it already (not empty).
void StartNames(const std::wstring& softwareName);
// Drops what the change that has ended knew of keys.
void ForgetAllKeys() noexcept;

// Follows the keys the library's holders open and close, so that their names follow from their
// parents'; Scope installs it on the thread of the change that runs.
KeyObserver* HolderNames() noexcept;

} // namespace change
} // namespace cordreg
