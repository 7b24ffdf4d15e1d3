// The journal of the running change.
#include "settings/change_journal.h"

#include "settings/change_records.h"

#include <new>

namespace cordreg {
namespace change {

bool Journal::Start() {
    records_.clear();
    return true;
}

bool Journal::Append(const std::string& record) {
    try {
        records_.push_back(record);
        return true;
    } catch (const std::bad_alloc&) {
        // A push_back that throws leaves the list unchanged, so the earlier records can still be
        // undone.
        return false;
    }
}

void Journal::Commit() {
    records_.clear();
}

bool Journal::Undo() {
    while (!records_.empty()) {
        if (UndoRecord(records_.back()) != ERROR_SUCCESS) {
            return false;
        }
        // Dropped only once undone: after a failure this record and the earlier ones stay, and
        // another call resumes with it.
        records_.pop_back();
    }
    return true;
}

} // namespace change
} // namespace cordreg
