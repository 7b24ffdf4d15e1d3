// Named start states of the registry that the tests of the state-changing exports begin from,
// written once: the change cases arrange them through the registry API, and the plan test of
// cordctl imports them with reg from the .reg files start_states_export.exe writes (one a state,
// bin/start_states/<file>.reg). States that need folders and files (a browser's plug-in folder, a
// runtime) are arranged by code of their own around these.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

struct StartValue {
    HKEY root;
    std::string key;  // below root; created with every level above it
    const char* name; // null: the key's default value
    DWORD type;       // REG_NONE with empty data: the key alone, no value
    std::string data; // the bytes RegSetValueEx is given
};

struct StartState {
    const char* name; // as the tests name the state: "console on"
    const char* file; // its .reg file's name without the extension: "console_on"
    std::vector<StartValue> values;
};

const std::vector<StartState>& StartStates();
// The state of that name; a test failure and an empty state when there is none.
const StartState& FindStartState(const char* name);
// Writes the state into whatever HKLM, HKCU and HKCR map to (a sandbox in the unit tests).
void Arrange(const StartState& state);

} // namespace testsupport
