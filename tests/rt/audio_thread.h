// A dedicated "audio thread" for tests: it runs the jobs the test hands it, one at a
// time, and polls for the next one without locks, so that nothing of the test's own
// machinery runs on it while a job is watched (see counters.h).
#pragma once

#include <atomic>
#include <thread>

#include "counters.h"

namespace rt {

class AudioThread {
public:
    AudioThread() : th([this] { loop(); }) {
        while (!started.load()) std::this_thread::yield();
    }
    // The audio thread refuses and counts system calls (see trapSyscalls).
    bool strict() const { return strictOk; }
    ~AudioThread() {
        stop.store(true);
        th.join();
    }
    // Runs f() on the audio thread, watched, and returns when it is done. f must stay
    // valid for the call.
    template <class F>
    void run(F& f) {
        job = [](void* p) { (*static_cast<F*>(p))(); };
        arg = &f;
        pending.store(true, std::memory_order_release);
        while (pending.load(std::memory_order_acquire)) std::this_thread::yield();
    }

private:
    void loop() {
        strictOk = trapSyscalls();
        started.store(true);
        while (!stop.load(std::memory_order_acquire)) {
            if (!pending.load(std::memory_order_acquire)) {
                std::this_thread::yield();
                continue;
            }
            watch(true);
            job(arg);
            watch(false);
            pending.store(false, std::memory_order_release);
        }
    }
    void (*job)(void*) = nullptr;
    void* arg = nullptr;
    std::atomic<bool> pending{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    bool strictOk = false;
    std::thread th;
};

}   // namespace rt
