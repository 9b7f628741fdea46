#include "model/param_ids.h"
#include <chrono>
#include <random>
#include <thread>

#include "fixture.h"

namespace {

// An instance with the input reference fixed at 0 dBFS, so that the input gain does not
// depend on what was played before.
clh::InstancePtr fixedRef(double fs, uint32_t maxFrames) {
    auto in = openPlugin();
    clh::params_flush(*in, {{0, k70::P_REFERENCE, 1.0}});
    EXPECT_TRUE(clh::activate(*in, fs, 1, maxFrames));
    return in;
}

std::vector<float> noise(size_t n, unsigned seed, float amp = 0.3f) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

std::vector<float> runMono(clh::Instance& in, const std::vector<float>& x, uint32_t outCh = 1) {
    std::vector<std::vector<float>> out(outCh, std::vector<float>(x.size(), 9.f));
    std::vector<float*> outs;
    for (auto& o : out) outs.push_back(o.data());
    const float* ins[1] = {x.data()};
    clh::process_f32(in, ins, 1, outs.data(), outCh, uint32_t(x.size()));
    for (uint32_t c = 1; c < outCh; ++c) EXPECT_EQ(out[c], out[0]) << "channel " << c;
    return out[0];
}

}   // namespace

TEST(Process, ChannelLayouts) {
    const auto x = noise(512, 1), y = noise(512, 2);
    auto ref = fixedRef(48000, 512);
    const auto mono = runMono(*ref, x);
    EXPECT_GT(peakOf(mono), 1e-3);

    // Mono in, stereo out: the one processed channel on both outputs.
    auto a = fixedRef(48000, 512);
    EXPECT_EQ(runMono(*a, x, 2), mono);

    // Stereo in, mono out: only the left input is processed.
    auto b = fixedRef(48000, 512);
    std::vector<float> o(512);
    const float* ins[2] = {x.data(), y.data()};
    float* outs[1] = {o.data()};
    clh::process_f32(*b, ins, 2, outs, 1, 512);
    EXPECT_EQ(o, mono);

    // Stereo in and out: each channel through its own core.
    auto c = fixedRef(48000, 512);
    std::vector<float> l(512), r(512);
    float* outs2[2] = {l.data(), r.data()};
    clh::process_f32(*c, ins, 2, outs2, 2, 512);
    EXPECT_EQ(l, mono);
    auto d = fixedRef(48000, 512);
    EXPECT_EQ(r, runMono(*d, y));
}

TEST(Process, SixtyFourBitBuffersMatchThirtyTwoBit) {
    const auto x = noise(300, 3);
    auto a = fixedRef(44100, 300);
    const auto want = runMono(*a, x);
    auto b = fixedRef(44100, 300);
    std::vector<double> in64(x.begin(), x.end()), out64(300, 5.0);
    clh::ProcessArgs pa;
    pa.frames = 300;
    pa.in64 = {{in64.data()}};
    pa.out64 = {{out64.data()}};
    EXPECT_EQ(clh::process(*b, pa).status, CLAP_PROCESS_CONTINUE);
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(out64[i], double(want[i])) << i;
}

TEST(Process, OutputLevelGlidesWithTwentyMillisecondTimeConstant) {
    const double fs = 48000;
    auto a = fixedRef(fs, 4800), b = fixedRef(fs, 4800);
    const auto warm = noise(4800, 4);
    runMono(*a, warm);
    runMono(*b, warm);
    clh::params_flush(*a, {{0, k70::P_OUTPUT, -6.0}});
    const auto x = noise(4800, 5);
    const auto ya = runMono(*a, x), yb = runMono(*b, x);
    const double gt = std::pow(10.0, -6.0 / 20), k = 1 - std::exp(-1 / (fs * 0.02));
    double g = 1.0;
    for (size_t i = 0; i < x.size(); ++i) {
        g += (gt - g) * k;
        if (std::fabs(yb[i]) > 1e-3) {
            ASSERT_NEAR(ya[i] / yb[i], g, 1e-5) << i;
        }
    }
    // After 100 ms (five time constants) e^-5 of the step is left.
    EXPECT_NEAR(g, gt + (1 - gt) * std::exp(-5.0), 1e-4);
}

TEST(Process, GapBetweenCallsRestartsTheCores) {
    const auto warm = noise(4096, 6, 0.9f), x = noise(256, 7);
    auto a = fixedRef(48000, 4096);
    runMono(*a, warm);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    const auto afterGap = runMono(*a, x);
    auto fresh = fixedRef(48000, 4096);
    EXPECT_EQ(afterGap, runMono(*fresh, x));

    // Without a gap the tail of what came before is still in the circuit.
    auto b = fixedRef(48000, 4096);
    runMono(*b, warm);
    EXPECT_NE(runMono(*b, x), afterGap);
}

TEST(Process, SilenceMakesTheInstanceIdleAndSignalResumesAtOnce) {
    const double fs = 48000;
    auto in = fixedRef(fs, 4800);
    runMono(*in, noise(4800, 8));
    std::vector<float> silent(4800, 0.0f), y;
    // The circuit's tail is played out until it falls below the silence threshold, then
    // half a second more; after that the output is exactly zero.
    int quietBlocks = 0, blocks = 0;
    for (; blocks < 200; ++blocks) {
        y = runMono(*in, silent);
        if (peakOf(y) == 0.0) break;
        quietBlocks = peakOf(y) < 1e-5 ? quietBlocks + 1 : 0;
    }
    ASSERT_LT(blocks, 200);
    EXPECT_GT(blocks, 10);
    EXPECT_EQ(quietBlocks, 5);   // 0.5 s of blocks of 0.1 s below the threshold, then idle
    y = runMono(*in, silent);
    EXPECT_EQ(peakOf(y), 0.0);
    std::vector<float> tiny(4800, 0.0f);
    tiny[100] = 1e-6f;
    y = runMono(*in, tiny);
    EXPECT_GT(peakOf(y), 0.0);   // processed in that very block
}

TEST(Process, ZeroFramesStillHandlesEvents) {
    auto in = fixedRef(48000, 64);
    clh::ProcessArgs pa;
    pa.frames = 0;
    pa.events = {{0, k70::P_MIDDLE, 8.0}};
    EXPECT_EQ(clh::process(*in, pa).status, CLAP_PROCESS_CONTINUE);
    double v;
    clh::param_value(*in, k70::P_MIDDLE, &v);
    EXPECT_EQ(v, 8.0);
}
