// The plug-in as a host sees it: the real .clap file, opened with the project's host code.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clhost/clhost.h"

inline constexpr const char* PLUGIN_ID = "com.ferrowick.corvane-k70-ii";

inline clh::InstancePtr openPlugin(const clh::HostOptions& opt = {}) {
    std::string err;
    auto in = clh::open_instance(K70_CLAP_PATH, PLUGIN_ID, opt, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

// Stereo 32-bit block helper: owns the buffers of one process call.
struct Block {
    std::vector<float> inL, inR, outL, outR;
    explicit Block(uint32_t n) : inL(n), inR(n), outL(n, 7.f), outR(n, 7.f) {}
    clh::ProcessResult run(clh::Instance& in, const std::vector<clh::ParamEvent>& ev = {}) {
        const float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        return clh::process_f32(in, ins, 2, outs, 2, uint32_t(inL.size()), ev);
    }
    void sine(double f, double fs, double amp, uint64_t& phase) {
        for (size_t i = 0; i < inL.size(); ++i, ++phase)
            inL[i] = inR[i] = float(amp * std::sin(2 * M_PI * f * double(phase) / fs));
    }
};

inline double peakOf(const std::vector<float>& v) {
    double p = 0;
    for (float x : v) p = std::max(p, double(std::fabs(x)));
    return p;
}

inline std::string paramText(clh::Instance& in, int id, double v, uint32_t buf = 256) {
    std::string t;
    EXPECT_TRUE(clh::value_to_text(in, clap_id(id), v, &t, buf));
    return t;
}
