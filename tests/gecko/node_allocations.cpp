// Replaced global allocation functions that see every node of the plug-in folder list. They live
// in a unit of their own so that no caller inlines them.
#include "gecko/node_allocations.h"

#include "gecko/gecko.h"

#include <cstdlib>
#include <new>

namespace geckotest {
namespace {

// Nodes past this many are still counted but not remembered, so live() stops at 64.
constexpr size_t kMaxLive = 64;

struct State {
    bool tracking = false;
    int count = 0;
    int failAt = 0;
    // Fixed storage, because a growing container would call back into the operators replaced
    // below.
    void* live[kMaxLive] = {};
    size_t liveCount = 0;
} g_state;

void Remember(void* node) {
    if (g_state.liveCount < kMaxLive) {
        g_state.live[g_state.liveCount++] = node;
    }
}

void Forget(void* pointer) {
    for (size_t i = 0; i < g_state.liveCount; ++i) {
        if (g_state.live[i] == pointer) {
            // The last entry fills the gap, so order is lost: removing A from A, B, C leaves C, B.
            g_state.live[i] = g_state.live[--g_state.liveCount];
            return;
        }
    }
}

} // namespace

NodeTracker::NodeTracker(int failAt) {
    g_state.count = 0;
    g_state.failAt = failAt;
    g_state.liveCount = 0;
    g_state.tracking = true;
}

NodeTracker::~NodeTracker() {
    g_state.tracking = false;
}

int NodeTracker::allocated() const {
    return g_state.count;
}

size_t NodeTracker::live() const {
    return g_state.liveCount;
}

} // namespace geckotest

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory here.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    using geckotest::g_state;
    // Size is the only test, so any non-throwing request of that size counts as a node.
    if (g_state.tracking && size == sizeof(cordreg::PluginFolderNode)) {
        // A failed request counts too: with failAt 2, three requests give allocated() 3 and live()
        // 2.
        if (++g_state.count == g_state.failAt) {
            return nullptr;
        }
        void* node = std::malloc(size);
        if (node != nullptr) {
            geckotest::Remember(node);
        }
        return node;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        // Runs even when no tracker lives; pointers not in the table are ignored.
        geckotest::Forget(pointer);
    }
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}
