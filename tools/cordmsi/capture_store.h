// Where a rollback capture lives between the deferred action that writes it and the rollback or
// commit action that reads it: a folder of its own in the common application data folder,
// created for one installation session with the change journal's protected DACLs (only the
// system and the administrators may write), and refused when it or the file in it fails the
// journal's trust check (a link, a hard link, another owner, a grant to anyone else).
#pragma once

#include <string>

namespace cordmsi {

// "C:\ProgramData\Cordane 1.4.1 rollback {GUID}\", or empty (error says why).
std::wstring CaptureFolder(const std::wstring& session, std::string& error);

// Creates the folder (it must not exist yet) and writes capture.bin: the session, the capture's
// length and checksum, the capture. False with the reason when anything failed, and then
// neither the file nor the folder is left.
bool StoreCapture(const std::wstring& session, const std::string& capture, std::string& error);

enum class LoadResult { kLoaded, kMissing, kRefused };
// The capture the deferred action of this session wrote: kMissing when there is no folder (the
// deferred action stopped before it changed anything), kRefused with the reason when the folder
// or the file fails the trust check, or the file is not this session's capture.
LoadResult LoadCapture(const std::wstring& session, std::string& capture, std::string& error);

// Deletes capture.bin and the folder after the same checks; false with the reason.
bool RemoveCapture(const std::wstring& session, std::string& error);

} // namespace cordmsi
