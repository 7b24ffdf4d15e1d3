// In-process server machinery over a module record: class objects, registration, type library.
#pragma once

#include "module/module.h"

#include <oaidl.h>

#include <cstddef>

namespace cordreg {

// Paths of the module and of its type library file, with their terminator.
inline constexpr size_t kModulePathSize = 260;

// S_FALSE while the record's lock count is not 0, else S_OK.
HRESULT CanUnloadModule(const ModuleRecord* record);

// The requested interface of the class object of the first entry that has a factory and the
// class id; the object is created once, under the record's class-object lock, and cached in the
// entry. E_POINTER without an out pointer; CLASS_E_CLASSNOTAVAILABLE when no entry provides the
// class (a null class id matches none).
HRESULT GetTableClassObject(ModuleRecord* record, const CLSID* classId, const IID* iid, void** out);

// Registers every class of the table that is not excluded, with its category map, then the
// module's type library; the first failure stops and is returned.
HRESULT RegisterTableClasses(ModuleRecord* record);
// Unregisters the same classes and the type library, ignoring every failure: S_OK.
HRESULT UnregisterTableClasses(ModuleRecord* record);

// Registers (doRegister 1) or unregisters (0) the categories of map for the class through the
// component categories manager. S_OK for a null map or when the manager cannot be created; when
// registering, the first failure of the manager is returned.
HRESULT ApplyCategoryMap(REFCLSID classId, const CategoryMapEntry* map, BOOL doRegister);

// Loads the type library of the record's type-library module: the one in the module file itself,
// else the ".tlb" file beside it (see TypeLibraryFilePath). On success the outs hold the path
// that loaded and the library; on failure both are null.
HRESULT OpenOwnTypeLibrary(const ModuleRecord* record, BSTR* path, ITypeLib** typeLibrary);
// Registers that type library with the folder of its file as help directory.
HRESULT RegisterOwnTypeLibrary(const ModuleRecord* record);
// Removes the registration of that type library; the result is that of opening it.
HRESULT UnregisterOwnTypeLibrary(const ModuleRecord* record);

// Rewrites the module path in buffer (capacity bytes, ANSI) into the path of the ".tlb" file
// beside it: the file name's extension, from its last '.', becomes ".tlb", or ".tlb" is appended
// to a file name without one. Folder names are never touched. Fails with
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), leaving buffer as it was, when the result and
// its terminator would not fit in capacity.
HRESULT TypeLibraryFilePath(char* buffer, size_t capacity);

// The length of the help directory of a type library path: up to and including its last '\',
// '/' or ':', or 0 when it has none.
size_t HelpDirectoryLength(const wchar_t* path);

} // namespace cordreg
