// The VST3 edition is the same instrument as the CLAP plug-in: the same phrase with the
// same settings at the same block size gives the same bits, at 44.1 and 48 kHz, mono and
// stereo, with 32- and 64-bit buffers, automation points inside blocks and a factory
// preset chosen as a program included; and it reports the CLAP plug-in's latency.
#include <chrono>
#include <cstdio>
#include <thread>

#include "model/param_ids.h"
#include "vst3_render.h"

namespace {

using namespace vr;

// Settings on every kind of control, points inside blocks, a change in the middle of the
// phrase and a program change later on.
const std::vector<Change> SETTINGS = {
    {0,
     {{k70::P_VOLUME, 7},
      {k70::P_TREBLE, 3},
      {k70::P_MIDDLE, 6.5},
      {k70::P_BASS, 8},
      {k70::P_EQ60, 2.5},
      {k70::P_EQ640, -3},
      {k70::P_POWER_AMP, 1},
      {k70::P_SPEAKER, 1},
      {k70::P_LEVEL, 250},
      {k70::P_OUTPUT, -4.5, 17}},
     ""},
    {90,
     {{k70::P_VOLUME, 3, 5}, {k70::P_EQ150, 4, 200}, {k70::P_VOLUME, 3.25, 230}, {k70::P_TAPER, 2, 3}},
     ""},
    {300, {}, "Scooped Slap"},
    {420, {{k70::P_JACK, 1}, {k70::P_REFERENCE, 1}, {k70::P_LEVEL, 1200, 40}}, ""},
};

struct Case {
    double rate;
    uint32_t channels;
    bool wide;
};

TEST(Vst3Render, SamePhraseSameSettingsSameBitsAsTheClapPlugin) {
    const uint32_t block = 256;
    for (const Case c :
         {Case{44100, 1, false}, Case{44100, 2, false}, Case{48000, 1, false}, Case{48000, 2, false},
          Case{44100, 1, true}, Case{44100, 2, true}, Case{48000, 1, true}, Case{48000, 2, true}}) {
        const std::string name = std::to_string(int(c.rate)) + " Hz, " +
                                 (c.channels == 1 ? "mono" : "stereo") + ", " + (c.wide ? "64" : "32") +
                                 "-bit";
        SCOPED_TRACE(name);
        const Channels in = phrase(c.rate, c.channels);
        v3h::InstancePtr v = openVst3(c.rate, c.channels, block, c.wide);
        clh::InstancePtr p = openClap(c.rate, c.channels, block);
        ASSERT_TRUE(v && p);
        const Channels vst3 = runVst3(*v, in, block, c.wide, SETTINGS);
        const Channels clap = runClap(*p, in, block, c.wide, SETTINGS);
        const double diff = maxDifference(vst3, clap);
        std::printf("VST3 against CLAP, %s: max |difference| %g over %zu frames\n", name.c_str(), diff,
                    in[0].size());
        EXPECT_EQ(diff, 0.0);
        // The amp did something: a level of its own, not the input's.
        EXPECT_GT(peak(vst3), 0.01);
        EXPECT_GT(maxDifference(vst3, in), 0.01);
    }
}

// A host whose blocks vary in length and exceed the longest block it announced: the
// same as a CLAP host doing the same.
TEST(Vst3Render, BlocksLongerThanAnnouncedSoundAsInTheClapPlugin) {
    const Channels in = phrase(48000, 2);
    v3h::InstancePtr v = openVst3(48000, 2, 128, false);
    clh::InstancePtr p = openClap(48000, 2, 128);
    ASSERT_TRUE(v && p);
    EXPECT_EQ(maxDifference(runVst3(*v, in, 1000, false, SETTINGS), runClap(*p, in, 1000, false, SETTINGS)),
              0.0);
}

TEST(Vst3Render, ReportsTheLatencyOfTheClapPlugin) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        clh::InstancePtr p = openClap(rate, 2, 512);
        ASSERT_TRUE(p);
        const uint32_t clap = clh::latency(*p);
        EXPECT_GT(clap, 0u);
        std::string err;
        v3h::InstancePtr v = v3h::openInstance(K70_VST3_BUNDLE, &err);
        ASSERT_TRUE(v) << err;
        // Hosts ask after the setup, before and after activating.
        ASSERT_EQ(v3h::setup(*v, rate, 512), V3_OK);
        EXPECT_EQ(v3h::latency(*v), clap);
        ASSERT_EQ(v3h::activate(*v), V3_OK);
        EXPECT_EQ(v3h::latency(*v), clap);
    }
}

// Silence in long enough for the amp to rest: the output is flagged silent, and the
// first sound clears the flag again.
TEST(Vst3Render, SilentOutputIsFlaggedSilent) {
    v3h::InstancePtr v = openVst3(48000, 2, 480, false);
    ASSERT_TRUE(v);
    auto b = std::make_unique<v3h::Block>();
    std::vector<float> buf[4];
    for (int c = 0; c < 4; ++c) buf[c].assign(480, 0.0f);
    b->inCh[0] = buf[0].data(), b->inCh[1] = buf[1].data();
    b->outCh[0] = buf[2].data(), b->outCh[1] = buf[3].data();
    for (int k = 0; k < 60; ++k) ASSERT_EQ(b->run(*v, 480, 2, 2), V3_OK);
    EXPECT_EQ(b->out.channel_silence_bitset, 3u);
    buf[0][10] = 0.5f;
    buf[1][10] = 0.5f;
    ASSERT_EQ(b->run(*v, 480, 2, 2), V3_OK);
    EXPECT_EQ(b->out.channel_silence_bitset, 0u);
}

// A host rendering offline (setupProcessing's offline mode: an export, a bounce) may
// pause between calls at the machine's pace: that is no gap in the audio, so the tail of
// what came before rings on as without a pause. Playing in real time, the same pause
// restarts the circuit.
TEST(Vst3Render, OfflineRenderingTakesNoPauseForAGap) {
    const double rate = 48000;
    const Channels all = phrase(rate, 1);
    const size_t half = all[0].size() / 2 / 256 * 256;
    const Channels a = {std::vector<double>(all[0].begin(), all[0].begin() + long(half))};
    const Channels b = {std::vector<double>(all[0].begin() + long(half), all[0].end())};
    auto run = [&](int32_t mode, bool pause) {
        v3h::InstancePtr v = openVst3(rate, 1, 256, false, mode);
        runVst3(*v, a, 256, false);
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(260));
        return runVst3(*v, b, 256, false);
    };
    const Channels steady = run(V3_REALTIME, false);
    EXPECT_EQ(maxDifference(run(V3_OFFLINE, true), steady), 0.0);
    EXPECT_GT(maxDifference(run(V3_REALTIME, true), steady), 0.0);
}

}   // namespace
