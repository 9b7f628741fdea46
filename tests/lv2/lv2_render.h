// Rendering the same phrase through both editions: the LV2 bundle through lilv and
// the .clap file through the project's CLAP host, with the same settings at the same
// block size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clhost/clhost.h"
#include "demo_phrase.h"
#include "lilv_host.h"

namespace lr {

constexpr double RATE = 48000.0;
constexpr const char* STEREO = "urn:ferrowick:corvane-k70-ii:stereo";
constexpr const char* MONO = "urn:ferrowick:corvane-k70-ii:mono";

// One parameter by its LV2 symbol and its CLAP id (both fixed for good).
struct Set {
    const char* symbol;
    clap_id id;
    double value;   // exactly representable as a float, as a port holds it
};
// Settings that change before block `block` (0: before the first).
struct Change {
    uint32_t block;
    std::vector<Set> sets;
};

using Channels = std::vector<std::vector<float>>;

// The bass phrase for `channels` channels; the right channel is a scaled, shifted copy
// so that the two channels differ.
inline Channels phrase(uint32_t channels) {
    const std::vector<float> m = k70r::demo_phrase(RATE);
    Channels c(channels, m);
    if (channels == 2)
        for (size_t i = 0; i < m.size(); ++i) c[1][i] = 0.6f * m[(i + 7919) % m.size()];
    return c;
}

inline double peak(const Channels& c) {
    double p = 0;
    for (const auto& ch : c)
        for (float x : ch) p = std::max(p, double(std::fabs(x)));
    return p;
}

// Empty when a and b hold the same bits, else where they first differ.
inline std::string firstDifference(const Channels& a, const Channels& b) {
    if (a.size() != b.size()) return "channel counts differ";
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return "lengths differ";
        for (size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0)
                return "channel " + std::to_string(c) + " frame " + std::to_string(i) + ": " +
                       std::to_string(a[c][i]) + " vs " + std::to_string(b[c][i]);
    }
    return "";
}

inline const std::vector<Set>* setsAt(const std::vector<Change>& changes, uint32_t block) {
    for (const Change& c : changes)
        if (c.block == block) return &c.sets;
    return nullptr;
}

// Runs `input` through an LV2 instance that is already set up, `block` frames per run
// (the last run shorter), applying the changes to the ports before their block.
inline Channels runLv2(lh::Instance& p, const Channels& input, uint32_t block,
                       const std::vector<Change>& changes = {}, bool inPlace = false) {
    const size_t n = input[0].size();
    Channels out(input.size(), std::vector<float>(n));
    for (uint32_t b = 0; size_t(b) * block < n; ++b) {
        if (auto* s = setsAt(changes, b))
            for (const Set& x : *s) p.port(x.symbol) = float(x.value);
        const size_t at = size_t(b) * block;
        const uint32_t k = uint32_t(std::min<size_t>(block, n - at));
        for (size_t c = 0; c < input.size(); ++c)
            std::memcpy(p.audioIn[c].data(), &input[c][at], k * sizeof(float));
        p.run(k);
        const Channels& result = inPlace ? p.audioIn : p.audioOut;
        for (size_t c = 0; c < input.size(); ++c)
            std::memcpy(&out[c][at], result[c].data(), k * sizeof(float));
    }
    return out;
}

// A fresh LV2 instance with the given settings on its ports, run over the input.
inline Channels renderLv2(lh::World& w, const char* uri, const Channels& input, uint32_t block,
                          const std::vector<Change>& changes, int32_t maxBlockOption = 0,
                          bool inPlace = false) {
    lh::Instance p(w, uri, RATE, std::max<uint32_t>(block, 1), maxBlockOption);
    EXPECT_TRUE(p.ok());
    if (!p.ok()) return {};
    if (inPlace)
        for (size_t c = 0; c < p.outPorts.size(); ++c)
            lilv_instance_connect_port(p.inst, p.outPorts[c], p.audioIn[c].data());
    return runLv2(p, input, block, changes, inPlace);
}

// A fresh CLAP instance of the .clap file, ports set to the input's width, activated
// for blocks of at most `block` frames.
inline clh::InstancePtr openClap(uint32_t channels, uint32_t block) {
    std::string err;
    clh::InstancePtr in = clh::open_instance(K70_CLAP_PATH, "", {}, &err);
    EXPECT_TRUE(in) << err;
    if (!in) return in;
    if (channels == 1) {
        EXPECT_TRUE(clh::apply_ports(*in, {{true, 0, 1, CLAP_PORT_MONO}, {false, 0, 1, CLAP_PORT_MONO}}));
    }
    EXPECT_TRUE(clh::activate(*in, RATE, 1, block));
    return in;
}

// Runs `input` through a CLAP instance, each change as parameter events at frame 0 of
// its block.
inline Channels runClap(clh::Instance& in, const Channels& input, uint32_t block,
                        const std::vector<Change>& changes = {}) {
    const size_t n = input[0].size();
    const uint32_t ch = uint32_t(input.size());
    Channels out(ch, std::vector<float>(n));
    Channels ib(ch, std::vector<float>(block)), ob(ch, std::vector<float>(block));
    std::vector<const float*> ip(ch);
    std::vector<float*> op(ch);
    for (uint32_t b = 0; size_t(b) * block < n; ++b) {
        std::vector<clh::ParamEvent> ev;
        if (auto* s = setsAt(changes, b))
            for (const Set& x : *s) ev.push_back({0, x.id, x.value});
        const size_t at = size_t(b) * block;
        const uint32_t k = uint32_t(std::min<size_t>(block, n - at));
        for (uint32_t c = 0; c < ch; ++c) {
            std::memcpy(ib[c].data(), &input[c][at], k * sizeof(float));
            ip[c] = ib[c].data();
            op[c] = ob[c].data();
        }
        clh::process_f32(in, ip.data(), ch, op.data(), ch, k, ev);
        for (uint32_t c = 0; c < ch; ++c) std::memcpy(&out[c][at], ob[c].data(), k * sizeof(float));
    }
    return out;
}

// maxBlock: the longest block announced at activation (0: `block`).
inline Channels renderClap(const Channels& input, uint32_t block, const std::vector<Change>& changes,
                           uint32_t maxBlock = 0) {
    clh::InstancePtr in = openClap(uint32_t(input.size()), maxBlock ? maxBlock : block);
    if (!in) return {};
    return runClap(*in, input, block, changes);
}

}   // namespace lr
