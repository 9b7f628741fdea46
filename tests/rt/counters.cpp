// The C library's allocation and locking entry points, replaced for the test program
// and, through -rdynamic, for every shared object it loads. Each forwards to the C
// library's own implementation (glibc's __libc_* names, and dlsym for the locks,
// resolved before main) and counts the call when the calling thread is watched.
#include "counters.h"

#include <dlfcn.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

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
std::atomic<uint64_t> sysCalls{0};

// A trapped system call: counted, and failed with ENOSYS. The kernel delivers SIGSYS
// on the calling thread instead of running the call.
void onSigsys(int, siginfo_t*, void* ctx) {
    sysCalls.fetch_add(1, std::memory_order_relaxed);
    static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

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
Counts counts() { return {heapCalls.load(), lockCalls.load(), sysCalls.load()}; }
void resetCounts() {
    heapCalls.store(0);
    lockCalls.store(0);
    sysCalls.store(0);
}

bool trapSyscalls() {
    struct sigaction sa {};
    sa.sa_sigaction = onSigsys;
    sa.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &sa, nullptr) != 0) return false;
    // Allowed: what returning from the handler, yielding between jobs and ending the
    // thread need. Everything else traps. (A watched job never yields or waits.)
    static const int allowed[] = {SYS_rt_sigreturn, SYS_sched_yield, SYS_exit,   SYS_exit_group,
                                  SYS_futex,        SYS_madvise,     SYS_munmap, SYS_rt_sigprocmask};
    sock_filter prog[4 + 2 * sizeof allowed / sizeof allowed[0] + 1];
    int k = 0;
    prog[k++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    prog[k++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    prog[k++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    prog[k++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (int nr : allowed) {
        prog[k++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(nr), 0, 1);
        prog[k++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }
    prog[k++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    sock_fprog fp{static_cast<unsigned short>(k), prog};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fp) == 0;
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
