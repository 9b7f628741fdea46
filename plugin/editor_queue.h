// The editor's events on their way to the host: a fixed ring written by the main thread
// (the editor's callbacks, under the instance's queueMutex) and drained, without any
// lock, by whichever thread reports to the host (the audio thread in process, or the
// thread the host flushes on). One writer and one reader at a time, as the CLAP thread
// rules give it; nothing allocates after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

template <class Ev, size_t CAP>
struct EventRing {
    static_assert((CAP & (CAP - 1)) == 0, "capacity is a power of two");
    Ev slot[CAP];
    std::atomic<uint32_t> head{0};   // next slot the reader takes
    std::atomic<uint32_t> tail{0};   // next slot the writer fills

    // Writer. False when the ring is full: the host has not flushed for a very long
    // time, and the event is dropped (the parameter itself has its value already).
    bool push(const Ev& e) {
        const uint32_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) >= CAP) return false;
        slot[t % CAP] = e;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }
    // Reader: takes the oldest event into e; false when there is none.
    bool pop(Ev& e) {
        const uint32_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire)) return false;
        e = slot[h % CAP];
        head.store(h + 1, std::memory_order_release);
        return true;
    }
    bool empty() const {
        return head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire);
    }
};
