// One change: the lock, the journal and the change that runs on this thread, and at the end its
// commit or its undo.
#include "change/change.h"

#include "change/key_names_internal.h"
#include "change/scope_internal.h"
#include "common/this_thread.h"
#include "registry/key_holder.h"

#include <atomic>
#include <memory>

namespace cordreg {
namespace change {
namespace {

// The change that runs in the process, and its thread. Changes are serialized across processes
// and threads by the journal's lock, so one at a time runs here. (A thread_local would be
// libgcc's emulated TLS, whose first use on a thread allocates, and ends the process with abort
// when that allocation fails.)
std::atomic<Change*> g_running{nullptr};
std::atomic<void*> g_runningThread{nullptr}; // its environment block (NtCurrentTeb)

[[gnu::always_inline]] inline void SetThisThreadsChange(Change* change) {
    g_running = change;
    g_runningThread = change != nullptr ? ThisThreadBlock() : nullptr;
}

} // namespace

[[gnu::noinline]] Change* ThisThreadsChange() {
    return g_runningThread.load() == ThisThreadBlock() ? g_running.load() : nullptr;
}

void Fail() {
    if (ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->failed = true;
    }
}

LONG OutOfMemory(HKEY* key) {
    Fail();
    if (key != nullptr) {
        KeyHolder opened;
        opened.Reset(*key);
        *key = nullptr;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

bool Keep(RecordWriter& record) {
    if (!ThisThreadsChange()->journal.Append(record.Get())) {
        Fail();
        return false;
    }
    return true;
}

Scope::Scope() {
    if (ThisThreadsChange() != nullptr) {
        ThisThreadsChange()->depth++;
        begun_ = true;
        return;
    }
    auto change = std::make_unique<Change>();
    if (!change->journal.Start()) {
        return;
    }
    StartNames(change->journal.SoftwareName());
    SetThisThreadsChange(change.release());
    ObserveKeys(HolderNames());
    begun_ = true;
    outer_ = true;
}

Scope::~Scope() {
    if (begun_ && !ended_) {
        End(false);
    }
}

bool Scope::End(bool succeeded) {
    if (!begun_ || ended_) {
        return false;
    }
    ended_ = true;
    if (!outer_) {
        ThisThreadsChange()->depth--;
        if (!succeeded) {
            ThisThreadsChange()->failed = true;
        }
        return succeeded;
    }
    std::unique_ptr<Change> change(ThisThreadsChange());
    SetThisThreadsChange(nullptr); // the undo's own calls are not recorded
    ObserveKeys(nullptr);
    ForgetAllKeys();
    const bool keep = succeeded && !change->failed;
    if (keep) {
        change->journal.Commit(change->written);
    } else {
        change->journal.Undo();
    }
    return keep;
}

} // namespace change
} // namespace cordreg
