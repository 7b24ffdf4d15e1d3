// What the files of the change layer's records share: the registry's limits a record read back
// is held to, its bounded texts, and how a check of one says why it failed. Internal to the
// change layer.
#pragma once

#include "change/records.h"

#include <cstddef>
#include <string>

namespace cordreg {
namespace change {

// The registry's limits: a key name of 255 characters, a value name of 16,383.
inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;

// Sets why and answers false: a check's failure with its reason.
inline bool Fails(RecordFault* why, RecordFault fault) {
    *why = fault;
    return false;
}

// A text at most limit long, without a zero inside.
bool ReadText(RecordReader& reader, size_t limit, std::wstring* text);

// Splits "parent\name" at its last backslash.
bool SplitPath(const std::wstring& path, std::wstring* parent, std::wstring* name);

} // namespace change
} // namespace cordreg
