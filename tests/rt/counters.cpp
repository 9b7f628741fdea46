// The C library's allocation and locking entry points, replaced for the test program
// and, through -rdynamic, for every shared object it loads. Each forwards to the C
// library's own implementation (glibc's __libc_* names, and dlsym for the locks,
// resolved before main) and counts the call when the calling thread is watched.
#include "counters.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

thread_local bool watching = false;
std::atomic<uint64_t> heapCalls{0};
std::atomic<uint64_t> lockCalls{0};

inline void heap() {
    if (watching) heapCalls.fetch_add(1, std::memory_order_relaxed);
}
inline void lock() {
    if (watching) lockCalls.fetch_add(1, std::memory_order_relaxed);
}

using LockFn = int (*)(pthread_mutex_t*);
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;

struct Resolve {
    Resolve() {
        realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realTryLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    }
} resolveNow;

}   // namespace

namespace rt {
void watch(bool on) { watching = on; }
Counts counts() { return {heapCalls.load(), lockCalls.load()}; }
void resetCounts() {
    heapCalls.store(0);
    lockCalls.store(0);
}
}   // namespace rt

// Exported from the program, whatever visibility the build gives its own symbols.
#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED void* malloc(size_t n) {
    heap();
    return __libc_malloc(n);
}
EXPORTED void* calloc(size_t k, size_t n) {
    heap();
    return __libc_calloc(k, n);
}
EXPORTED void* realloc(void* p, size_t n) {
    heap();
    return __libc_realloc(p, n);
}
EXPORTED void free(void* p) {
    if (p) heap();
    __libc_free(p);
}
EXPORTED void* memalign(size_t a, size_t n) {
    heap();
    return __libc_memalign(a, n);
}
EXPORTED void* aligned_alloc(size_t a, size_t n) {
    heap();
    return __libc_memalign(a, n);
}
EXPORTED int posix_memalign(void** out, size_t a, size_t n) {
    heap();
    void* p = __libc_memalign(a, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
EXPORTED int pthread_mutex_lock(pthread_mutex_t* m) {
    lock();
    return realLock ? realLock(m) : 0;
}
EXPORTED int pthread_mutex_trylock(pthread_mutex_t* m) {
    lock();
    return realTryLock ? realTryLock(m) : 0;
}

}   // extern "C"
