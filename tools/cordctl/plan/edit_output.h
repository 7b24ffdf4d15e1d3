// Changes as cordctl prints them: one line each for people, an array of objects for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plan/snapshot.h"

namespace cordctl {

// One line a change, in the order given, for instance
//   create key  HKLM\SOFTWARE\...\JAVA_ORVANE
//   set value   HKCR\CLSID\{...}\TreatAs  (Default)  REG_SZ  "{...}"  (was: absent)
//   delete file C:\...\plugins\NPDrel600.dll
void PrintEditLines(FILE* out, const std::vector<Edit>& changes);

// {"schemaVersion": 1, "command": ..., "exitCode": ..., "changes": [...]}; see the README.
void PrintEditsJson(FILE* out, const std::string& command, int exitCode,
                    const std::vector<Edit>& changes);

} // namespace cordctl
