// The installer session a custom action runs in: its properties, its mode and its log.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "common/owner.h"

namespace cordmsi {

namespace detail {
inline void CloseMsiHandle(MSIHANDLE handle) noexcept {
    MsiCloseHandle(handle);
}
struct MsiHandleTraits {
    using Handle = MSIHANDLE;
    static Handle Invalid() noexcept { return 0; }
    static bool IsValid(Handle handle) noexcept { return handle != 0; }
    static void Close(Handle handle) noexcept { CloseMsiHandle(handle); }
};
} // namespace detail

using UniqueMsiHandle = cordreg::Owner<detail::MsiHandleTraits>;

class Session {
public:
    // action names the custom action in every line it logs.
    Session(MSIHANDLE handle, const char* action) : handle_(handle), action_(action) {}

    // The property's value; empty when it is not set or cannot be read.
    std::wstring Property(const wchar_t* name) const;
    // The property's value with its [references] resolved, as the installer formats a column.
    std::wstring Formatted(const wchar_t* name) const;
    bool SetProperty(const wchar_t* name, const std::wstring& value) const;
    // The data the immediate action scheduled for this deferred, rollback or commit action.
    std::wstring ActionData() const { return Property(L"CustomActionData"); }

    // One line in the installer's log (/l*v), "cordmsi: <action>: <text>". The installer's
    // formatting is kept out of the text: a [name] in it would be resolved or dropped.
    void Log(const std::string& text) const;
    void Log(const std::wstring& text) const;

private:
    MSIHANDLE handle_;
    const char* action_;
};

} // namespace cordmsi
