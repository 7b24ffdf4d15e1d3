// A backup taken before a change: a regedit file that `reg import` restores the registry from,
// and copies of the files the change deletes or replaces, with a note on putting them back.
#pragma once

#include <string>
#include <vector>

#include "plan/snapshot.h"

namespace cordctl {

// Writes file (UTF-16LE with a BOM, "Windows Registry Editor Version 5.00") so that importing
// it undoes changes, given the registry before them: [-KEY] for each key the changes create,
// "name"=- for each value they create, the old contents of every key, value and subtree they
// change or delete. Files the changes delete or replace are copied into the folder FILE-files
// beside it, with RESTORE.txt. False, with the reason in error, when anything could not be written.
// A regedit file's text: "Windows Registry Editor Version 5.00", then each key with its values as
// regedit writes them, in the order given (a key before the keys below it).
std::wstring RegeditText(const RegistrySnapshot& keys);

bool WriteBackup(const std::wstring& file, const RegistrySnapshot& before,
                 const std::vector<Edit>& changes, std::string& error);

} // namespace cordctl
