// The change that runs on this thread, as the change layer's files share it: its journal, whether
// it has failed, the roots it wrote. Internal to the change layer.
#pragma once

#include "change/journal.h"
#include "change/records.h"

#include <windows.h>

namespace cordreg {
namespace change {

// The change that runs: its journal, whether one of its calls failed, how deep its scopes nest.
struct Change {
    Journal journal;
    bool failed = false;
    int depth = 0;
    // The predefined roots whose keys the change wrote, one bit each (HKEY_CLASSES_ROOT the
    // lowest): flushed before its commit.
    unsigned written = 0;
};

// The change that runs on this thread, if any.
[[gnu::pure]] Change* ThisThreadsChange();

// Fails the change that runs on this thread, if any: it is undone at its end.
void Fail();

// A call of the layer that ran out of memory (the only exception its containers and strings
// throw but for a length beyond any registry's): the change fails (and is undone), the call
// with it.
// A key it had opened or created for the caller is closed: the caller sees only the failure.
LONG OutOfMemory(HKEY* key = nullptr);

// Keeps record in the journal before its change is made; false (and the change failed) when it
// cannot be kept.
bool Keep(RecordWriter& record);

} // namespace change
} // namespace cordreg
