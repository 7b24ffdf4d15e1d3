// start_states_export.exe: writes every start state of support/start_states.h as a regedit file,
// start_states\<file>.reg beside this program, for the tests that arrange them with reg import.
#include "common/text.h"
#include "plan/backup.h"
#include "support/loaded_module.h"
#include "support/start_states.h"
#include "support/temp_dir.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace testsupport;

namespace {

// The state's keys in the order the table names them, each with its values.
cordctl::RegistrySnapshot Keys(const StartState& state) {
    cordctl::RegistrySnapshot keys;
    for (const StartValue& value : state.values) {
        const std::wstring path = cordctl::ShownPath(value.root, cordreg::Widen(value.key.c_str()));
        if (keys.empty() || keys.back().path != path) {
            keys.emplace_back();
            keys.back().path = path;
        }
        if (value.type != REG_NONE || !value.data.empty()) {
            keys.back().values.push_back({cordreg::Widen(value.name), value.type, value.data});
        }
    }
    return keys;
}

} // namespace

int main() {
    const std::string folder = ProgramFolder() + "start_states\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const StartState& state : StartStates()) {
        const std::wstring text = cordctl::RegeditText(Keys(state));
        const std::string bytes =
            "\xFF\xFE" +
            std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        WriteFile(folder + state.file + ".reg", bytes);
    }
    return 0;
}
