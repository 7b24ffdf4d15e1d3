// The predefined registry roots, and mapping them onto a scratch tree for the whole process.
#pragma once

#include <windows.h>
#include <cstddef>

namespace cordreg {

// One predefined root: its short and long names and the subkey of a scratch tree that stands in
// for it. HKCR stands on the scratch HKLM's SOFTWARE\Classes, as Wine's HKCR is HKLM's classes
// and nothing else, so its entry comes after HKLM's. HKEY_DYN_DATA, Windows 9x's, has no stand-in:
// registry scripts name it, nothing maps it.
struct PredefinedRoot {
    HKEY key;
    const char* shortName; // "HKLM"
    const char* longName;  // "HKEY_LOCAL_MACHINE", as regedit files name it
    const char* scratch;   // below the scratch tree; null for HKEY_DYN_DATA
};
inline constexpr size_t kPredefinedRootCount = 7;
extern const PredefinedRoot kPredefinedRoots[kPredefinedRootCount];
// The entry of a predefined root handle, or null for any other key.
const PredefinedRoot* FindPredefinedRoot(HKEY key);
// The root a registry script or a regedit file names, by its short or long name in any case;
// null for any other name.
HKEY FindPredefinedRoot(const char* name);
// HKEY_CLASSES_ROOT to HKEY_DYN_DATA: handles that advapi32 maps, never closed.
bool IsPredefinedRoot(HKEY key);

// Creates the stand-in of every root below parent\path and maps the roots of this process onto
// them with RegOverridePredefKey: every later open through a predefined handle, in any module of
// the process, reaches the scratch tree. On failure nothing stays mapped; the result is the first
// failing call's.
LONG MapPredefinedRoots(HKEY parent, const char* path);
// Gives every predefined root back its own key.
void UnmapPredefinedRoots();

} // namespace cordreg
