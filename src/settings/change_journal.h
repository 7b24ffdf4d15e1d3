// The journal of the change that runs: its records, kept until the change ends, and the undo.
#pragma once

#include <string>
#include <vector>

namespace cordreg {
namespace change {

class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Starts keeping records; false when the change cannot start.
    bool Start();
    // Keeps one record before its change is made; false when it cannot be kept.
    bool Append(const std::string& record);
    // The change stays: the records are dropped.
    void Commit();
    // Undoes the records from the last back to the first; stops at a record that cannot be
    // undone. True when every record was undone.
    bool Undo();

private:
    std::vector<std::string> records_;
};

} // namespace change
} // namespace cordreg
