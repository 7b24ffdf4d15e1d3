// What a change keeps of the state it replaces, before the platform call that replaces it: the
// records of values, trees, absent keys and files. Each fails the change when it cannot keep its
// record. Internal to the change layer.
#pragma once

#include "change/records.h"

#include <windows.h>

#include <string>

namespace cordreg {
namespace change {

// Starts a record: its kind and its path.
RecordWriter Begin(RecordKind kind, const std::wstring& path);

// Records the value as it is before a change to it. With absentToo false a value that does not
// exist is only reported (existed false) and not recorded: deleting it changes nothing.
bool RecordValue(HKEY key, const char* name, bool absentToo, bool* existed);

// For a path of levels below parent, the first level that does not exist; false when all do.
bool FirstMissingLevel(HKEY parent, const std::wstring& path, std::wstring* missing);

// Keeps the subkey name of parent with everything below it; recorded tells whether there was one.
LONG RecordTree(HKEY parent, const char* name, bool* recorded);

// Records a file as it is, under its full path; false when it cannot be read.
bool RecordFile(const char* path);

} // namespace change
} // namespace cordreg
