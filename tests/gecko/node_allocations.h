// Counting and failing the plug-in folder list's node allocations in a test program that links
// the core: the program's global allocation functions are replaced.
#pragma once

#include <cstddef>
#include <vector>

namespace geckotest {

// Tracks allocations of node size through the non-throwing operator new (the form the list
// uses) while it lives; one at a time.
class NodeTracker {
public:
    // failAt: the allocation, counted from 1, that returns null; 0: none fails.
    explicit NodeTracker(int failAt = 0);
    ~NodeTracker();
    NodeTracker(const NodeTracker&) = delete;
    NodeTracker& operator=(const NodeTracker&) = delete;

    int allocated() const;
    // Nodes allocated and not yet deleted.
    size_t live() const;
};

} // namespace geckotest
