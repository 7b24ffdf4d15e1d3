// What a change will touch, taken before it is made, and putting it back: the registry trees of
// the exports' footprint with every key's values and DACL, and the plug-in files of their
// folders with their bytes, attributes and last-write times.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "plan/snapshot.h"
#include "steps.h"

namespace cordmsi {

struct CapturedTree {
    HKEY root = nullptr;
    std::wstring path; // below root; for a tree that was absent, its highest absent ancestor
    bool existed = false;
    cordctl::RegistrySnapshot keys; // shown as "HKLM\...", with DACLs
};

struct CapturedFile {
    std::wstring name;
    DWORD attributes = 0;
    ULONGLONG written = 0;
    std::string bytes;
};

struct CapturedFolder {
    std::wstring folder; // ends with a backslash
    bool existed = false;
    ULONGLONG written = 0;
    std::vector<CapturedFile> files; // the plug-in's three families, by name
};

struct Capture {
    std::vector<CapturedTree> trees;
    std::vector<CapturedFolder> folders;
};

// False with the reason when something the footprint holds cannot be read whole: a change of it
// could then not be put back, so it must not be made.
bool TakeCapture(const Footprint& footprint, Capture& capture, std::string& error);

// Makes the trees and folders what the capture holds, then reads them again and compares: false,
// with what still differs, when they are not the same. done gets one line per repair.
bool RestoreCapture(const Capture& capture, std::vector<std::string>& done, std::string& error);

// The capture as bytes, and back. Key write times are left out: nothing can set them back.
std::string SerializeCapture(const Capture& capture);
bool ParseCapture(const std::string& bytes, Capture& capture);

} // namespace cordmsi
