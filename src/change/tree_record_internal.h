// The saved tree of a key, the body of the records that keep a key with everything below it:
// written before a deletion, checked when read back, and put back by the undo. Internal to the
// change layer.
#pragma once

#include "change/records.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// Saves the key name below parent with everything below it, depth first, without recursion: a
// hostile tree may be deeper than the stack allows. ERROR_FILE_NOT_FOUND when there is no key.
LONG SaveTree(HKEY parent, const char* name, RecordWriter& record);

// Checks a saved tree below path, without acting on it: its top key is named as the path's last
// level, and it is no deeper than the registry nests.
bool ParseTree(RecordReader& reader, const std::wstring& path, RecordFault* why);

// Recreates what is missing of a saved tree below the parent of path.
LONG UndoKeys(RecordReader& reader, const std::wstring& path);

} // namespace change
} // namespace cordreg
