// The object manager's names of keys and the predefined roots' marks, and opening a key by either.
#include "change/object_names.h"

#include "common/result.h"
#include "common/system_library.h"
#include "common/text.h"

#include <winternl.h>

#include <cstring>
#include <memory>

namespace cordreg {
namespace change {
namespace {

// ntdll's, which the platform's headers do not declare: looked up by name. NtQueryKey answers the
// object manager's name of an open key for KeyNameInformation, class 3.
using NtQueryKeyFunction = NTSTATUS(NTAPI*)(HANDLE key, int informationClass, void* information,
                                            ULONG length, ULONG* resultLength);
using NtOpenKeyFunction = NTSTATUS(NTAPI*)(HANDLE* key, ACCESS_MASK access,
                                           OBJECT_ATTRIBUTES* attributes);

// 0 while not known, 1 under WoW64, 2 not; the same answer however often it is found.
volatile LONG g_wow64 = 0;

} // namespace

bool RunsUnderWow64() noexcept {
    LONG known = g_wow64;
    if (known == 0) {
        BOOL wow64 = TRUE;
        known = IsWow64Process(GetCurrentProcess(), &wow64) && !wow64 ? 2 : 1;
        InterlockedExchange(&g_wow64, known);
    }
    return known == 1;
}

bool KeyPath(HKEY key, std::wstring* path) {
    if (IsPredefinedRoot(key)) {
        wchar_t text[16];
        const auto value = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(key));
        // "#80000002": the root as this process maps it.
        text[0] = kRootMark;
        for (int i = 0; i < 8; ++i) {
            text[1 + i] = static_cast<wchar_t>(HexDigit(value >> (28 - 4 * i)));
        }
        path->assign(text, 9);
        return true;
    }
    const auto queryKey =
        FindSystemFunctionAs<NtQueryKeyFunction>(SystemLibrary::kNtdll, "NtQueryKey");
    if (queryKey == nullptr) {
        return false;
    }
    ULONG size = 0;
    std::unique_ptr<BYTE[]> buffer;
    for (ULONG capacity = 512;; capacity *= 2) {
        buffer.reset(new BYTE[capacity]);
        const NTSTATUS status = queryKey(key, 3, buffer.get(), capacity, &size);
        if (status == 0) {
            break;
        }
        // STATUS_BUFFER_OVERFLOW or STATUS_BUFFER_TOO_SMALL: a longer name than the buffer.
        if ((status != static_cast<NTSTATUS>(0x80000005) &&
             status != static_cast<NTSTATUS>(0xC0000023)) ||
            capacity > (1u << 20)) {
            return false;
        }
    }
    ULONG length = 0;
    std::memcpy(&length, buffer.get(), sizeof(length));
    if (length > size - sizeof(ULONG)) {
        return false;
    }
    path->assign(reinterpret_cast<const wchar_t*>(buffer.get() + sizeof(ULONG)),
                 length / sizeof(wchar_t));
    return true;
}

// The predefined root of a path that begins "#8000000N".
LONG OpenRootMark(const std::wstring& path, HKEY* root) {
    if (path.size() < 9 || path[0] != kRootMark) {
        return ERROR_INVALID_DATA;
    }
    ULONG_PTR value = 0;
    for (size_t i = 1; i < 9; ++i) {
        // Upper case, as KeyPath writes the mark.
        const int digit = path[i] >= L'a' ? -1 : HexValue(path[i]);
        if (digit < 0) {
            return ERROR_INVALID_DATA;
        }
        value = value << 4 | static_cast<ULONG_PTR>(digit);
    }
    *root = reinterpret_cast<HKEY>(value);
    return IsPredefinedRoot(*root) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG OpenKeyAt(const std::wstring& path, REGSAM access, HKEY* key) {
    *key = nullptr;
    if (!path.empty() && path[0] == kRootMark) {
        HKEY root = nullptr;
        CORDREG_RETURN_IF_WIN32_ERROR(OpenRootMark(path, &root));
        if (path.size() == 9) {
            *key = root; // a root is never closed
            return ERROR_SUCCESS;
        }
        if (path[9] != L'\\') {
            return ERROR_INVALID_DATA;
        }
        return RegOpenKeyExW(root, path.c_str() + 10, 0, access, key);
    }
    // The object manager's full name, as NtQueryKey gave it: RegOpenKeyExW takes no such name,
    // so the key is reached from the root of the registry's namespace.
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(path.c_str());
    name.Length = static_cast<USHORT>(path.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    if (path.size() * sizeof(wchar_t) > 0xFFFE) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    const auto openKey =
        FindSystemFunctionAs<NtOpenKeyFunction>(SystemLibrary::kNtdll, "NtOpenKey");
    if (openKey == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    HANDLE opened = nullptr;
    const NTSTATUS status = openKey(&opened, access, &attributes);
    if (status != 0) {
        return static_cast<LONG>(RtlNtStatusToDosError(status));
    }
    *key = static_cast<HKEY>(opened);
    return ERROR_SUCCESS;
}

} // namespace change
} // namespace cordreg
