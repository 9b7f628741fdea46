// Rendering the same phrase through both editions: the VST3 bundle through the project's
// VST3 host and the .clap file through the project's CLAP host, with the same settings
// at the same block size, 32- or 64-bit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clhost/clhost.h"
#include "demo_phrase.h"
#include "v3host/v3host.h"

namespace vr {

// One parameter set to a plain value at a sample offset of its block.
struct Set {
    uint32_t id;
    double value;
    int32_t offset = 0;
};
// What changes before block `block`: parameters, and a factory preset (by its name)
// chosen as a program.
struct Change {
    uint32_t block;
    std::vector<Set> sets;
    std::string program;
};

// Samples per channel; 32-bit renders hold float values.
using Channels = std::vector<std::vector<double>>;

// The bass phrase for `channels` channels at `rate`; the right channel is a scaled,
// shifted copy so that the two channels differ.
inline Channels phrase(double rate, uint32_t channels) {
    const std::vector<float> m = k70r::demo_phrase(rate);
    Channels c(channels, std::vector<double>(m.begin(), m.end()));
    if (channels == 2)
        for (size_t i = 0; i < m.size(); ++i) c[1][i] = double(0.6f * m[(i + 7919) % m.size()]);
    return c;
}

inline double peak(const Channels& c) {
    double p = 0;
    for (const auto& ch : c)
        for (double x : ch) p = std::max(p, std::fabs(x));
    return p;
}

// The largest |a - b| over all samples (infinite when the shapes differ).
inline double maxDifference(const Channels& a, const Channels& b) {
    if (a.size() != b.size() || a.empty()) return INFINITY;
    double m = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return INFINITY;
        for (size_t i = 0; i < a[c].size(); ++i) m = std::max(m, std::fabs(a[c][i] - b[c][i]));
    }
    return m;
}

inline const Change* changeAt(const std::vector<Change>& changes, uint32_t block) {
    for (const Change& c : changes)
        if (c.block == block) return &c;
    return nullptr;
}

inline int32_t programIndex(const v3h::Instance& in, const std::string& name) {
    const std::vector<std::string> names = v3h::programNames(in);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return int32_t(i);
    ADD_FAILURE() << "no program " << name;
    return -1;
}

// The program-change parameter: the one with the program-change flag.
inline uint32_t programParam(const v3h::Instance& in) {
    for (const v3h::ParamInfo& p : v3h::params(in))
        if (p.flags & V3_PARAM_PROGRAM_CHANGE) return p.id;
    ADD_FAILURE() << "no program-change parameter";
    return 0;
}

// A VST3 instance set up as a host sets it up: bus arrangement for the input's width,
// processing setup, activated.
inline v3h::InstancePtr openVst3(double rate, uint32_t channels, uint32_t block, bool wide,
                                 int32_t processMode = V3_REALTIME) {
    std::string err;
    v3h::InstancePtr in = v3h::openInstance(K70_VST3_BUNDLE, &err);
    EXPECT_TRUE(in) << err;
    if (!in) return in;
    const v3_speaker_arrangement a = channels == 1 ? V3_SPEAKER_M : (V3_SPEAKER_L | V3_SPEAKER_R);
    EXPECT_EQ(v3h::arrange(*in, a, a), V3_TRUE);
    EXPECT_EQ(v3h::setup(*in, rate, int32_t(block), wide ? V3_SAMPLE_64 : V3_SAMPLE_32, processMode), V3_OK);
    EXPECT_EQ(v3h::activate(*in), V3_OK);
    return in;
}

// Runs the input through a VST3 instance, each change as parameter points (normalized
// by the plug-in's controller, as a host does) in its block.
inline Channels runVst3(v3h::Instance& in, const Channels& input, uint32_t block, bool wide,
                        const std::vector<Change>& changes = {}) {
    const size_t n = input[0].size();
    const uint32_t ch = uint32_t(input.size());
    Channels out(ch, std::vector<double>(n));
    auto b = std::make_unique<v3h::Block>();
    b->wide = wide;
    std::vector<std::vector<float>> i32(ch, std::vector<float>(block)), o32 = i32;
    std::vector<std::vector<double>> i64(ch, std::vector<double>(block)), o64 = i64;
    for (uint32_t c = 0; c < ch; ++c) {
        b->inCh[c] = wide ? static_cast<void*>(i64[c].data()) : static_cast<void*>(i32[c].data());
        b->outCh[c] = wide ? static_cast<void*>(o64[c].data()) : static_cast<void*>(o32[c].data());
    }
    for (uint32_t k = 0; size_t(k) * block < n; ++k) {
        if (const Change* c = changeAt(changes, k)) {
            if (!c->program.empty()) {
                const int32_t i = programIndex(in, c->program);
                const uint32_t id = programParam(in);
                b->changes.add(id, 0, v3h::toNormalized(in, id, i));
            }
            for (const Set& s : c->sets) b->changes.add(s.id, s.offset, v3h::toNormalized(in, s.id, s.value));
        }
        const size_t at = size_t(k) * block;
        const uint32_t m = uint32_t(std::min<size_t>(block, n - at));
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = 0; i < m; ++i) {
                i64[c][i] = input[c][at + i];
                i32[c][i] = float(input[c][at + i]);
            }
        EXPECT_EQ(b->run(in, int32_t(m), int32_t(ch), int32_t(ch)), V3_OK);
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = 0; i < m; ++i) out[c][at + i] = wide ? o64[c][i] : double(o32[c][i]);
    }
    return out;
}

// A CLAP instance of the .clap file, ports set to the input's width, activated.
inline clh::InstancePtr openClap(double rate, uint32_t channels, uint32_t block) {
    std::string err;
    clh::InstancePtr in = clh::open_instance(K70_CLAP_PATH, "", {}, &err);
    EXPECT_TRUE(in) << err;
    if (!in) return in;
    if (channels == 1) {
        EXPECT_TRUE(clh::apply_ports(*in, {{true, 0, 1, CLAP_PORT_MONO}, {false, 0, 1, CLAP_PORT_MONO}}));
    }
    EXPECT_TRUE(clh::activate(*in, rate, 1, block));
    return in;
}

// The same through a CLAP instance: parameters as value events at their offsets, a
// preset loaded through the preset-load extension before its block.
inline Channels runClap(clh::Instance& in, const Channels& input, uint32_t block, bool wide,
                        const std::vector<Change>& changes = {}) {
    const size_t n = input[0].size();
    const uint32_t ch = uint32_t(input.size());
    Channels out(ch, std::vector<double>(n));
    std::vector<std::vector<float>> i32(ch, std::vector<float>(block)), o32 = i32;
    std::vector<std::vector<double>> i64(ch, std::vector<double>(block)), o64 = i64;
    clh::ProcessArgs pa;
    pa.in32.resize(1);
    pa.out32.resize(1);
    pa.in64.resize(1);
    pa.out64.resize(1);
    for (uint32_t c = 0; c < ch; ++c) {
        if (wide) {
            pa.in64[0].push_back(i64[c].data());
            pa.out64[0].push_back(o64[c].data());
        } else {
            pa.in32[0].push_back(i32[c].data());
            pa.out32[0].push_back(o32[c].data());
        }
    }
    for (uint32_t k = 0; size_t(k) * block < n; ++k) {
        pa.events.clear();
        if (const Change* c = changeAt(changes, k)) {
            std::string err;
            if (!c->program.empty()) {
                EXPECT_TRUE(clh::load_preset_by_name(in, c->program, &err)) << err;
            }
            std::vector<Set> sets = c->sets;
            std::stable_sort(sets.begin(), sets.end(),
                             [](const Set& a, const Set& b) { return a.offset < b.offset; });
            for (const Set& s : sets) pa.events.push_back({uint32_t(s.offset), s.id, s.value});
        }
        const size_t at = size_t(k) * block;
        const uint32_t m = uint32_t(std::min<size_t>(block, n - at));
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = 0; i < m; ++i) {
                i64[c][i] = input[c][at + i];
                i32[c][i] = float(input[c][at + i]);
            }
        pa.frames = m;
        clh::process(in, pa);
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = 0; i < m; ++i) out[c][at + i] = wide ? o64[c][i] : double(o32[c][i]);
    }
    return out;
}

}   // namespace vr
