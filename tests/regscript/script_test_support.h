// Helpers of the script engine tests: registry trees written and read in a compact notation.
#pragma once

#include "support/key_access.h"

#include <windows.h>

#include <initializer_list>
#include <string>

#include "regscript/script_engine_internal.h"

namespace regscripttest {

// One line per key and per value below root\path, sorted:
//   key lines    A\B
//   value lines  A\B|name=S:text   A\B|@=D:00000001   A\B|bin=B:0aff   (@ is the default value)
std::string Snapshot(HKEY root, const std::string& path = "");

// Creates what the lines of Snapshot's notation describe.
void Arrange(HKEY root, std::initializer_list<const char*> lines);
void Arrange(HKEY root, const std::string& lines); // lines separated by '\n'

// Runs text through a ScriptInterpreter with the replacements VERSION = 1.4.1,
// CLSID_VALUE = {CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB} and EMPTY (the empty text), auditing the
// registry handles of this program: a leak or a stray close fails the test.
HRESULT RunText(const char* text, bool registerMode);

// "HKCU { K { K { ... } } }" with depth nested key blocks below the root block.
std::string NestedScript(int depth);

// While it lives, HKEY_DYN_DATA (which the registry sandbox leaves alone) is a scratch key
// below HKU\CordregDynData of the sandbox. Create it inside a RegistrySandbox.
class DynDataSandbox {
public:
    DynDataSandbox();
    ~DynDataSandbox();
    DynDataSandbox(const DynDataSandbox&) = delete;
    DynDataSandbox& operator=(const DynDataSandbox&) = delete;
};

using testsupport::ReadOnlyKey;

} // namespace regscripttest
