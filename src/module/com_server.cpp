// Class objects, self-registration and the type library of an in-process server's object table.
#include "module/com_server.h"

#include "common/ansi_text.h"
#include "common/owner.h"
#include "common/result.h"
#include "common/system_library.h"
#include "common/text.h"
#include "change/change.h"
#include "settings/settings.h"

#include <comcat.h>
#include <oleauto.h>

#include <cstring>

namespace cordreg {
namespace {

constexpr DWORD kImplementedCategory = 1;
constexpr char kTypeLibraryExtension[] = ".tlb";

// The cache is read outside the class-object lock, so its reads and writes are atomic with
// acquire and release order: a thread that sees the pointer also sees the object behind it.
IUnknown* LoadCachedObject(const ObjectEntry* entry) {
    return __atomic_load_n(&entry->classObject, __ATOMIC_ACQUIRE);
}

void StoreCachedObject(ObjectEntry* entry, IUnknown* object) {
    __atomic_store_n(&entry->classObject, object, __ATOMIC_RELEASE);
}

// Entries up to the end entry; a record without a table has none.
template <typename Visit> HRESULT ForEachEntry(ModuleRecord* record, Visit visit) {
    for (ObjectEntry* entry = record->objectTable; entry != nullptr && entry->classId != nullptr;
         entry = NextObjectEntry(record, entry)) {
        CORDREG_RETURN_IF_FAILED(visit(entry));
    }
    return S_OK;
}

bool IsExcluded(const ObjectEntry* entry) {
    return entry->isExcluded != nullptr && entry->isExcluded() != FALSE;
}

// Category maps exist only in the nine-word entries of a record of size 132.
const CategoryMapEntry* CategoryMapOf(const ModuleRecord* record, const ObjectEntry* entry) {
    if (record->size != kModuleRecordSize || entry->categoryMap == nullptr) {
        return nullptr;
    }
    return entry->categoryMap();
}

HRESULT LoadTypeLibraryFile(const char* path, wchar_t* widePath, ITypeLib** library) {
    if (!WidenInto(path, widePath, kModulePathSize)) {
        return LastErrorResult();
    }
    return ole::LoadTypeLibrary(widePath, library);
}

} // namespace

HRESULT CanUnloadModule(const ModuleRecord* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    return record->lockCount != 0 ? S_FALSE : S_OK;
}

HRESULT GetTableClassObject(ModuleRecord* record, const CLSID* classId, const IID* iid,
                            void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    HRESULT result = S_OK;
    for (ObjectEntry* entry = record->objectTable; entry != nullptr && entry->classId != nullptr;
         entry = NextObjectEntry(record, entry)) {
        if (entry->createClassObject == nullptr || classId == nullptr ||
            std::memcmp(entry->classId, classId, sizeof(CLSID)) != 0) {
            continue;
        }
        if (LoadCachedObject(entry) == nullptr) {
            const UniqueSectionLock lock = EnterSection(&record->classObjectLock);
            if (LoadCachedObject(entry) == nullptr) {
                IUnknown* created = nullptr;
                result = entry->createClassObject(entry->factoryArgument, IID_IUnknown,
                                                  reinterpret_cast<void**>(&created));
                if (created != nullptr) {
                    StoreCachedObject(entry, created);
                }
            }
        }
        // Outside the lock: QueryInterface is the object's code and may take locks of its own.
        if (IUnknown* object = LoadCachedObject(entry)) {
            result = iid != nullptr ? object->QueryInterface(*iid, out) : E_INVALIDARG;
        }
        break;
    }
    if (*out == nullptr && result == S_OK) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return result;
}

HRESULT RegisterTableClasses(ModuleRecord* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    const ComLibraries libraries;
    CORDREG_RETURN_IF_FAILED(ForEachEntry(record, [record](ObjectEntry* entry) -> HRESULT {
        if (IsExcluded(entry)) {
            return S_OK;
        }
        if (entry->registerClass != nullptr) {
            CORDREG_RETURN_IF_FAILED(entry->registerClass(TRUE));
        }
        return ApplyCategoryMap(*entry->classId, CategoryMapOf(record, entry), TRUE);
    }));
    return RegisterOwnTypeLibrary(record);
}

HRESULT UnregisterTableClasses(ModuleRecord* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    const ComLibraries libraries;
    ForEachEntry(record, [record](ObjectEntry* entry) -> HRESULT {
        if (!IsExcluded(entry)) {
            if (entry->registerClass != nullptr) {
                entry->registerClass(FALSE);
            }
            ApplyCategoryMap(*entry->classId, CategoryMapOf(record, entry), FALSE);
        }
        return S_OK;
    });
    UnregisterOwnTypeLibrary(record);
    return S_OK;
}

HRESULT ApplyCategoryMap(REFCLSID classId, const CategoryMapEntry* map, BOOL doRegister) {
    if (map == nullptr) {
        return S_OK;
    }
    const ComLibraries libraries;
    UniqueCom<ICatRegister> manager;
    if (FAILED(ole::CreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, PutVoid(manager)))) {
        return S_OK; // no categories manager: the class goes without categories
    }
    for (const CategoryMapEntry* pair = map; pair->kind != 0; ++pair) {
        // Each call gets an array of one category id.
        CATID* category = const_cast<CATID*>(pair->category);
        const bool implemented = pair->kind == kImplementedCategory;
        if (doRegister) {
            CORDREG_RETURN_IF_FAILED(
                implemented ? manager->RegisterClassImplCategories(classId, 1, category)
                            : manager->RegisterClassReqCategories(classId, 1, category));
        } else if (implemented) {
            manager->UnRegisterClassImplCategories(classId, 1, category);
        } else {
            manager->UnRegisterClassReqCategories(classId, 1, category);
        }
    }
    return S_OK;
}

HRESULT TypeLibraryFilePath(char* buffer, size_t capacity) {
    // Only a '.' after the last separator starts the extension: in C:\a.b\lib the '.' belongs to
    // a folder, and the file beside the module is C:\a.b\lib.tlb. CharSpan steps over double-byte
    // characters, whose trail byte may equal '\' or '.'.
    char* extension = nullptr;
    char* end = buffer;
    while (*end != '\0') {
        if (*end == '\\' || *end == '/' || *end == ':') {
            extension = nullptr;
        } else if (*end == '.') {
            extension = end;
        }
        end += CharSpan(end);
    }
    char* from = extension != nullptr ? extension : end;
    if (static_cast<size_t>(from - buffer) + sizeof(kTypeLibraryExtension) > capacity) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    std::memcpy(from, kTypeLibraryExtension, sizeof(kTypeLibraryExtension));
    return S_OK;
}

size_t HelpDirectoryLength(const wchar_t* path) {
    size_t length = 0;
    for (size_t i = 0; path[i] != L'\0'; ++i) {
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') {
            length = i + 1;
        }
    }
    return length;
}

HRESULT OpenOwnTypeLibrary(const ModuleRecord* record, BSTR* path, ITypeLib** typeLibrary) {
    if (path == nullptr || typeLibrary == nullptr) {
        return E_POINTER;
    }
    *path = nullptr;
    *typeLibrary = nullptr;
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    const ComLibraries libraries;
    char modulePath[kModulePathSize];
    const DWORD length = GetModuleFileNameA(record->typeLibraryInstance, modulePath,
                                            static_cast<DWORD>(kModulePathSize));
    if (length == 0) {
        return LastErrorResult();
    }
    // A cut-off path names another file (or none): never derive a type library from it.
    if (length >= kModulePathSize) {
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    wchar_t widePath[kModulePathSize];
    UniqueCom<ITypeLib> library;
    HRESULT result = LoadTypeLibraryFile(modulePath, widePath, library.Put());
    if (FAILED(result)) {
        CORDREG_RETURN_IF_FAILED(TypeLibraryFilePath(modulePath, kModulePathSize));
        result = LoadTypeLibraryFile(modulePath, widePath, library.Put());
        CORDREG_RETURN_IF_FAILED(result);
    }
    UniqueBstr loadedPath(ole::AllocString(widePath));
    if (!loadedPath) {
        return E_OUTOFMEMORY;
    }
    *path = loadedPath.Release();
    *typeLibrary = library.Release();
    return result;
}

namespace {

// The key below HKEY_CLASSES_ROOT named by prefix and a GUID: "TypeLib\\{...}".
bool GuidKeyPath(const char* prefix, const GUID& guid, char (&path)[64]) {
    wchar_t wide[40];
    if (ole::StringFromGuid(guid, wide, 40) == 0) {
        return false;
    }
    const size_t length = std::strlen(prefix);
    std::memcpy(path, prefix, length);
    for (size_t i = 0; wide[i] != L'\0'; ++i) {
        path[length + i] = static_cast<char>(wide[i]); // a GUID's text is ASCII
        path[length + i + 1] = '\0';
    }
    return true;
}

// Keeps that key as it is.
HRESULT SaveGuidKey(const char* prefix, const GUID& guid) {
    char path[64];
    if (!GuidKeyPath(prefix, guid, path)) {
        return E_FAIL;
    }
    const LONG result = change::SaveKeyAsIs(HKEY_CLASSES_ROOT, path);
    return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(result);
}

// Keeps what registering or unregistering library changes on its own, inside OLE Automation:
// its TypeLib key and the Interface key of each interface it describes.
HRESULT SaveTypeLibraryKeys(ITypeLib* library) {
    {
        TLIBATTR* fetched = nullptr;
        CORDREG_RETURN_IF_FAILED(library->GetLibAttr(&fetched));
        const UniqueLibAttr attributes(LibAttr{library, fetched});
        CORDREG_RETURN_IF_FAILED(SaveGuidKey("TypeLib\\", fetched->guid));
    }
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind = TKIND_MAX;
        if (FAILED(library->GetTypeInfoType(i, &kind)) ||
            (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) {
            continue;
        }
        UniqueCom<ITypeInfo> type;
        CORDREG_RETURN_IF_FAILED(library->GetTypeInfo(i, type.Put()));
        TYPEATTR* fetched = nullptr;
        CORDREG_RETURN_IF_FAILED(type->GetTypeAttr(&fetched));
        const UniqueTypeAttr attributes(TypeAttr{type.Get(), fetched});
        CORDREG_RETURN_IF_FAILED(SaveGuidKey("Interface\\", fetched->guid));
    }
    return S_OK;
}

// A registration that failed fails the change it belongs to.
HRESULT Applied(HRESULT result) {
    if (FAILED(result)) {
        change::Applied(ERROR_CANTWRITE);
    }
    return result;
}

} // namespace

HRESULT RegisterOwnTypeLibrary(const ModuleRecord* record) {
    const ComLibraries libraries;
    UniqueBstr path;
    UniqueCom<ITypeLib> library;
    CORDREG_RETURN_IF_FAILED(OpenOwnTypeLibrary(record, path.Put(), library.Put()));
    // The path fits in kModulePathSize, so its folder part does too.
    wchar_t helpDirectory[kModulePathSize];
    const size_t length = HelpDirectoryLength(path.Get());
    std::memcpy(helpDirectory, path.Get(), length * sizeof(wchar_t));
    helpDirectory[length] = L'\0';
    CORDREG_RETURN_IF_FAILED(SaveTypeLibraryKeys(library.Get()));
    return Applied(ole::RegisterTypeLibrary(library.Get(), path.Get(), helpDirectory));
}

HRESULT UnregisterOwnTypeLibrary(const ModuleRecord* record) {
    const ComLibraries libraries;
    UniqueBstr path;
    UniqueCom<ITypeLib> library;
    const HRESULT result = OpenOwnTypeLibrary(record, path.Put(), library.Put());
    if (result == E_OUTOFMEMORY) {
        // The library is there, and its registration would stay: the change fails.
        Applied(E_OUTOFMEMORY);
    }
    CORDREG_RETURN_IF_FAILED(result);
    TLIBATTR* fetched = nullptr;
    const HRESULT fetchResult = library->GetLibAttr(&fetched);
    const UniqueLibAttr attributes(LibAttr{library.Get(), fetched});
    if (FAILED(fetchResult)) {
        return result;
    }
    // Older OLE Automation libraries lack UnRegisterTypeLib: then the registration stays.
    if (FindSystemFunction(SystemLibrary::kOleAut32, "UnRegisterTypeLib") != nullptr &&
        SUCCEEDED(SaveTypeLibraryKeys(library.Get()))) {
        const TLIBATTR& held = *attributes.Get().attributes;
        // Its failure is no answer of this call; but a registration that is still there
        // afterwards is a change that did not happen, and fails the change.
        if (FAILED(ole::UnregisterTypeLibrary(held.guid, held.wMajorVerNum, held.wMinorVerNum,
                                              held.lcid, held.syskind))) {
            char path[64];
            KeyHolder left;
            if (GuidKeyPath("TypeLib\\", held.guid, path) &&
                left.Open(HKEY_CLASSES_ROOT, path, KEY_READ) == ERROR_SUCCESS) {
                Applied(TYPE_E_REGISTRYACCESS);
            }
        }
    }
    return result;
}

} // namespace cordreg
