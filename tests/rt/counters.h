// Counts what a thread does that a real-time audio thread must never do: heap calls
// (malloc, calloc, realloc, free and the aligned forms, through which every C++ new and
// delete goes) and mutex locks. A test program that links counters.cpp with
// -rdynamic replaces the C library's entry points for itself and for every plug-in it
// loads; each call is counted when the calling thread has switched watching on.
#pragma once

#include <cstdint>

namespace rt {

struct Counts {
    uint64_t heap = 0;       // malloc, calloc, realloc, free, memalign family
    uint64_t locks = 0;      // pthread_mutex_lock and _trylock
    uint64_t syscalls = 0;   // system calls of a thread that trapSyscalls made strict
};

// Watching on the calling thread (off by default).
void watch(bool on);
// What watched threads did since the last reset, and the reset.
Counts counts();
void resetCounts();

// From now on, every system call the calling thread makes while watched is counted
// and refused (it fails with ENOSYS) instead of reaching the kernel; the few a thread
// needs to wait, yield and end stay allowed when it is not watched. A thread cannot
// undo this: call it on a thread made for the purpose. False if the kernel refuses.
bool trapSyscalls();

// RAII: watches the calling thread for one scope.
struct Watch {
    Watch() { watch(true); }
    ~Watch() { watch(false); }
};

}   // namespace rt
