// The verdict of every audio-thread test: while the plug-in processed, its thread made
// no heap call, took no lock and made no system call (counters.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "counters.h"

namespace rt {

// n: what the watched thread did; strict: the kernel agreed to trap its system calls
// (AudioThread::strict); calls: how many process calls it made ("run calls" for LV2).
inline void expectQuiet(const Counts& n, bool strict, uint64_t calls, const char* what = "process calls") {
    EXPECT_EQ(n.heap, 0u) << "heap calls in " << calls << " " << what;
    EXPECT_EQ(n.locks, 0u) << "mutex locks in " << calls << " " << what;
    EXPECT_TRUE(strict) << "the kernel refused to trap system calls";
    EXPECT_EQ(n.syscalls, 0u) << "system calls in " << calls << " " << what;
}

}   // namespace rt
