// The plug-in instances that together process an audio file's channels.
//
// A plug-in whose main input port matches the file's channel count takes the file
// as it is. Otherwise the host first asks it, through configurable audio ports, for
// ports of the file's width; failing that the channels are split into groups of the
// port's width, one instance per group (a mono plug-in on a stereo file runs twice),
// and a group short of channels repeats its last one (a stereo plug-in on a mono
// file sees the same signal left and right; its left output is kept).
#pragma once

#include "clhost/clhost.h"
#include "param_set.h"

#include <string>
#include <vector>

namespace k70r {

struct Chain {
    std::vector<clh::InstancePtr> inst;        // one per channel group
    uint32_t file_ch = 0;                      // channels of the file
    uint32_t in_ch = 0, out_ch = 0;            // host buffer widths per instance
    uint32_t block = 0;                        // largest block
    std::vector<std::vector<float>> in, out;   // [instance * width + channel][frame]
};

struct ChainSetup {
    uint32_t file_channels = 1;
    double sample_rate = 48000;
    uint32_t block = 512;
    std::vector<ParamAssign> params;      // sent by a params flush before activation
    const std::string* state = nullptr;   // loaded first, when given
    std::string preset;                   // then this preset of the plug-in's own, by name or load key
};

// Creates and activates the instances. False with a one-line reason in *err.
bool open_chain(Chain& c, const clh::ModulePtr& m, const ChainSetup& s, std::string* err);

// Runs `frames` (<= block) interleaved frames of file_ch channels through the chain.
// False when a plug-in reports a processing error.
bool run_block(Chain& c, const float* in, float* out, uint32_t frames);

// Stops processing and deactivates every instance (main thread).
void close_chain(Chain& c);

}   // namespace k70r
