// KeyHolder and the level-by-level walk to a registry key.
#include "common/result.h"
#include "registry/key_holder.h"

#include "common/this_thread.h"
#include "registry/predefined_roots.h"

#include <atomic>

namespace cordreg {
namespace {

// The observer of one thread's holders, and that thread. One thread at a time installs one (the
// change that runs, which the journal's lock serializes). A thread_local would be libgcc's
// emulated TLS, whose first use on a thread allocates, and ends the process with abort when that
// allocation fails.
std::atomic<KeyObserver*> g_observer{nullptr};
std::atomic<void*> g_observerThread{nullptr}; // its environment block (NtCurrentTeb)

KeyObserver* ThisThreadsObserver() noexcept {
    return g_observerThread.load() == ThisThreadBlock() ? g_observer.load() : nullptr;
}

// Closes an open key, telling this thread's observer first.
LONG CloseObservedKey(HKEY key) noexcept {
    if (KeyObserver* observer = ThisThreadsObserver()) {
        observer->Closing(key);
    }
    return RegCloseKey(key);
}

LONG OpenKey(HKEY parent, const char* name, REGSAM access, HKEY* key) {
    return RegOpenKeyExA(parent, name, 0, access, key);
}

LONG OpenKey(HKEY parent, const wchar_t* name, REGSAM access, HKEY* key) {
    return RegOpenKeyExW(parent, name, 0, access, key);
}

} // namespace

void ObserveKeys(KeyObserver* observer) noexcept {
    g_observer = observer;
    g_observerThread = observer != nullptr ? ThisThreadBlock() : nullptr;
}

KeyHolder::~KeyHolder() {
    Close();
}

template <typename Char> LONG KeyHolder::OpenAs(HKEY parent, const Char* name, REGSAM access) {
    HKEY opened = nullptr;
    CORDREG_RETURN_IF_WIN32_ERROR(OpenKey(parent, name, access, &opened));
    const LONG closed = Reset(opened);
    if (KeyObserver* observer = ThisThreadsObserver()) {
        observer->Opened(opened, parent, name);
    }
    return closed;
}

template LONG KeyHolder::OpenAs(HKEY parent, const char* name, REGSAM access);
template LONG KeyHolder::OpenAs(HKEY parent, const wchar_t* name, REGSAM access);

LONG KeyHolder::Close() noexcept {
    if (key_ == nullptr) {
        return ERROR_SUCCESS;
    }
    HKEY closing = key_;
    key_ = nullptr;
    return CloseObservedKey(closing);
}

LONG KeyHolder::Reset(HKEY key) noexcept {
    const LONG result = Close();
    key_ = key;
    return result;
}

HKEY KeyHolder::Release() noexcept {
    HKEY released = key_;
    key_ = nullptr;
    return released;
}

void KeyOrRootTraits::Close(HKEY key) noexcept {
    if (!IsPredefinedRoot(key)) {
        CloseObservedKey(key);
    }
}

LONG ReachKeyPath(KeyHolder* levels, HKEY root, const char* const* names, const REGSAM* masks,
                  size_t count) {
    HKEY parent = root;
    for (size_t i = 0; i < count; ++i) {
        CORDREG_RETURN_IF_WIN32_ERROR(levels[i].Open(parent, names[i], masks[i]));
        parent = levels[i].Get();
    }
    return ERROR_SUCCESS;
}

} // namespace cordreg
