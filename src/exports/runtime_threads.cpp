// The thread functions that the C++ runtime linked into cordreg.dll calls, in place of winpthreads.
//
// libgcc's unwinder and emulated TLS and libstdc++'s emergency exception pool call eight pthread
// functions. winpthreads, linked statically, adopts the first thread that calls pthread_once: the
// loader thread, since the unwinder registers the DLL's frame tables before DllMain runs. It
// duplicates that thread's handle, creates an event and allocates a TLS slot, and releases none
// of them when FreeLibrary unloads the DLL while the thread lives on: every load and unload lost
// two handles and a TLS slot, and after about 1,086 of them the host died in LoadLibrary. These
// definitions are linked before the libraries, so no part of winpthreads is linked (a runtime
// member that needed more of it would clash with them at link time).
//
// Nothing of the library's own uses threads; the runtime's locks are held for short searches
// only, so a lock that yields while it waits is enough, and it needs no handle.
#include "runtime_threads.h"

#include <windows.h>
#include <pthread.h>

#include <cerrno>

namespace __gnu_cxx {
void __freeres() throw(); // libstdc++'s, undeclared in its headers
}

namespace cordreg {
namespace {

constexpr long kOnceRunning = 1;
constexpr long kOnceDone = 2;

constexpr pthread_mutex_t kMutexUnlocked = 0;
constexpr pthread_mutex_t kMutexLocked = 1;

// One key for emulated TLS is all the runtime makes; the rest is headroom.
constexpr unsigned kKeyCapacity = 4;

// Keys live in fiber-local storage: its callback runs a key's destructor when a thread exits
// (thread notifications are off for this DLL) and, on FlsFree, for every thread's value.
struct Key {
    DWORD slot = FLS_OUT_OF_INDEXES;
    void (*destructor)(void*) = nullptr;
};

Key g_keys[kKeyCapacity];
long g_keysInUse[kKeyCapacity];

template <unsigned Index> void WINAPI RunDestructor(void* value) {
    void (*destructor)(void*) = g_keys[Index].destructor;
    if (value != nullptr && destructor != nullptr) {
        destructor(value);
    }
}

constexpr PFLS_CALLBACK_FUNCTION kDestructorRunners[kKeyCapacity] = {
    RunDestructor<0>, RunDestructor<1>, RunDestructor<2>, RunDestructor<3>};

bool IsKey(pthread_key_t key) {
    return key < kKeyCapacity && __atomic_load_n(&g_keysInUse[key], __ATOMIC_ACQUIRE) == 1;
}

} // namespace

void ReleaseRuntimeOnUnload() {
    // FlsFree runs the key's destructor for every thread that holds a value.
    for (unsigned index = 0; index < kKeyCapacity; ++index) {
        if (__atomic_exchange_n(&g_keysInUse[index], 0, __ATOMIC_ACQ_REL) != 0) {
            FlsFree(g_keys[index].slot);
            g_keys[index] = Key{};
        }
    }
    // libstdc++'s emergency exception pool (about 19 KB), otherwise freed only with the process.
    __gnu_cxx::__freeres();
}

} // namespace cordreg

using cordreg::g_keys;
using cordreg::g_keysInUse;

extern "C" {

int pthread_once(pthread_once_t* once, void (*init)(void)) {
    long expected = PTHREAD_ONCE_INIT;
    if (__atomic_compare_exchange_n(once, &expected, cordreg::kOnceRunning, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        init();
        __atomic_store_n(once, cordreg::kOnceDone, __ATOMIC_RELEASE);
        return 0;
    }
    while (__atomic_load_n(once, __ATOMIC_ACQUIRE) != cordreg::kOnceDone) {
        SwitchToThread();
    }
    return 0;
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    if (attributes != nullptr) {
        return ENOTSUP; // the runtime asks for default mutexes only
    }
    __atomic_store_n(mutex, cordreg::kMutexUnlocked, __ATOMIC_RELEASE);
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t*) {
    return 0;
}

// A statically initialised mutex starts as PTHREAD_MUTEX_INITIALIZER, which counts as unlocked.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    for (;;) {
        pthread_mutex_t state = __atomic_load_n(mutex, __ATOMIC_ACQUIRE);
        if (state != cordreg::kMutexUnlocked && state != PTHREAD_MUTEX_INITIALIZER &&
            state != cordreg::kMutexLocked) {
            return EINVAL; // a recursive or error-checking initializer: not supported
        }
        if (state != cordreg::kMutexLocked &&
            __atomic_compare_exchange_n(mutex, &state, cordreg::kMutexLocked, false,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return 0;
        }
        SwitchToThread();
    }
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    __atomic_store_n(mutex, cordreg::kMutexUnlocked, __ATOMIC_RELEASE);
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    for (unsigned index = 0; index < cordreg::kKeyCapacity; ++index) {
        long unused = 0;
        if (!__atomic_compare_exchange_n(&g_keysInUse[index], &unused, -1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED)) {
            continue;
        }
        const DWORD slot = FlsAlloc(cordreg::kDestructorRunners[index]);
        if (slot == FLS_OUT_OF_INDEXES) {
            __atomic_store_n(&g_keysInUse[index], 0, __ATOMIC_RELEASE);
            return EAGAIN;
        }
        g_keys[index].slot = slot;
        g_keys[index].destructor = destructor;
        __atomic_store_n(&g_keysInUse[index], 1, __ATOMIC_RELEASE);
        *key = index;
        return 0;
    }
    return EAGAIN;
}

void* pthread_getspecific(pthread_key_t key) {
    return cordreg::IsKey(key) ? FlsGetValue(g_keys[key].slot) : nullptr;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    if (!cordreg::IsKey(key)) {
        return EINVAL;
    }
    return FlsSetValue(g_keys[key].slot, const_cast<void*>(value)) ? 0 : ENOMEM;
}

} // extern "C"
