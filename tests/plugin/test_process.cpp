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

// One block through one input and one output port of the given channel counts, each in
// 32- or 64-bit buffers; returns the output channels (64-bit ones narrowed, after checking
// that they carry single-precision samples).
std::vector<std::vector<float>> runPorts(clh::Instance& in, const std::vector<std::vector<float>>& x,
                                         uint32_t outCh, bool in64, bool out64) {
    const size_t n = x[0].size();
    std::vector<std::vector<double>> xd, yd(outCh, std::vector<double>(n, 9.0));
    std::vector<std::vector<float>> y(outCh, std::vector<float>(n, 9.f));
    clh::ProcessArgs pa;
    pa.frames = uint32_t(n);
    if (in64) {
        for (const auto& c : x) xd.emplace_back(c.begin(), c.end());
        pa.in64.emplace_back();
        for (auto& c : xd) pa.in64[0].push_back(c.data());
    } else {
        pa.in32.emplace_back();
        for (const auto& c : x) pa.in32[0].push_back(const_cast<float*>(c.data()));
    }
    if (out64) {
        pa.out64.emplace_back();
        for (auto& c : yd) pa.out64[0].push_back(c.data());
    } else {
        pa.out32.emplace_back();
        for (auto& c : y) pa.out32[0].push_back(c.data());
    }
    EXPECT_EQ(clh::process(in, pa).status, CLAP_PROCESS_CONTINUE);
    if (out64)
        for (uint32_t c = 0; c < outCh; ++c)
            for (size_t i = 0; i < n; ++i) {
                y[c][i] = float(yd[c][i]);
                EXPECT_EQ(double(y[c][i]), yd[c][i]);
            }
    return y;
}

}   // namespace

// Every layout of one or two channels in and out, in either sample width: a mono output
// hears both inputs at half level each, a mono input feeds every output, and stereo runs
// each side through its own amplifier.
TEST(Process, EveryChannelLayoutInBothWidths) {
    const auto x = noise(512, 1), y = noise(512, 2);
    std::vector<float> half(512), rightOnlyHalf(512), silent(512, 0.0f);
    for (size_t i = 0; i < 512; ++i) {
        half[i] = 0.5f * x[i] + 0.5f * y[i];
        rightOnlyHalf[i] = 0.5f * y[i];
    }
    auto monoOf = [](const std::vector<float>& v) {
        auto ref = fixedRef(48000, 512);
        return runMono(*ref, v);
    };
    const auto mx = monoOf(x), my = monoOf(y), mhalf = monoOf(half), mright = monoOf(rightOnlyHalf);
    EXPECT_GT(peakOf(mright), 1e-3);
    for (int widths = 0; widths < 4; ++widths) {
        const bool in64 = widths & 1, out64 = widths & 2;
        SCOPED_TRACE(testing::Message() << "in64 " << in64 << " out64 " << out64);
        auto run = [&](const std::vector<std::vector<float>>& ins, uint32_t outCh) {
            auto in = fixedRef(48000, 512);
            return runPorts(*in, ins, outCh, in64, out64);
        };
        EXPECT_EQ(run({x}, 1)[0], mx);
        const auto monoToStereo = run({x}, 2);
        EXPECT_EQ(monoToStereo[0], mx);
        EXPECT_EQ(monoToStereo[1], mx);
        EXPECT_EQ(run({x, y}, 1)[0], mhalf);
        EXPECT_EQ(run({silent, y}, 1)[0], mright);   // the right side alone is heard
        const auto stereo = run({x, y}, 2);
        EXPECT_EQ(stereo[0], mx);
        EXPECT_EQ(stereo[1], my);
    }
}

// A host that fills both the 32- and the 64-bit pointers of a port gets its double input
// read and the result in both outputs.
TEST(Process, BothWidthsOfferedReadsDoublesAndWritesBoth) {
    const auto x = noise(256, 11), decoy = noise(256, 12);
    auto ref = fixedRef(48000, 256);
    const auto want = runMono(*ref, x);
    auto in = fixedRef(48000, 256);
    std::vector<double> x64(x.begin(), x.end()), out64(256, 9.0);
    std::vector<float> out32(256, 9.f);
    clh::ProcessArgs pa;
    pa.frames = 256;
    pa.in32 = {{const_cast<float*>(decoy.data())}};
    pa.in64 = {{x64.data()}};
    pa.out32 = {{out32.data()}};
    pa.out64 = {{out64.data()}};
    ASSERT_EQ(clh::process(*in, pa).status, CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(out32, want);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(out64[i], double(want[i])) << i;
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
    // As a fresh instance plays, to far below anything heard: the restarted board keeps
    // the modal form it had built, where the fresh one starts on the dense step, and the
    // two differ by what the modal form's chunks leave out (the EQ's unheard resonators,
    // some -160 dB).
    auto fresh = fixedRef(48000, 4096);
    const auto freshOut = runMono(*fresh, x);
    const double peak = peakOf(freshOut);
    auto largestDifference = [](const std::vector<float>& p, const std::vector<float>& q) {
        double d = 0.0;
        for (size_t i = 0; i < p.size(); ++i) d = std::max(d, std::fabs(double(p[i]) - double(q[i])));
        return d;
    };
    EXPECT_GT(peak, 1e-2);
    EXPECT_LT(largestDifference(afterGap, freshOut), 1e-6 * peak);

    // Without a gap the tail of what came before is still in the circuit.
    auto b = fixedRef(48000, 4096);
    runMono(*b, warm);
    const auto noGap = runMono(*b, x);
    EXPECT_GT(largestDifference(noGap, afterGap), 1e-2 * peak);

    // Rendering offline ("clap.render"), a pause between calls is the machine's pace, no
    // gap in the audio: the tail rings on as without one. Back in real time, a pause
    // restarts again.
    auto c = fixedRef(48000, 4096);
    ASSERT_TRUE(clh::set_render_offline(*c, true));
    runMono(*c, warm);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    EXPECT_EQ(runMono(*c, x), noGap);
    ASSERT_TRUE(clh::set_render_offline(*c, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    EXPECT_EQ(runMono(*c, x), afterGap);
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

// Silent blocks say so to the host: the output's constant_mask marks every channel of a
// block that is all zeros (and only then, whatever the host left there), and while idle
// the instance asks to sleep until input or an event arrives; signal wakes it at once.
// Also for blocks longer than the host announced, which run in pieces.
TEST(Process, SilentBlocksAreMarkedConstantAndIdleSleeps) {
    for (uint32_t announced : {4800u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "announced " << announced);
        auto in = fixedRef(48000, announced);
        std::vector<float> l(4800), r(4800);
        auto block = [&](const std::vector<float>& src, std::vector<clh::ParamEvent> ev = {}) {
            clh::ProcessArgs pa;
            pa.frames = 4800;
            pa.in32 = {{const_cast<float*>(src.data()), const_cast<float*>(src.data())}};
            pa.out32 = {{l.data(), r.data()}};
            pa.out_constant_mask = ~uint64_t(0);
            pa.events = std::move(ev);
            return clh::process(*in, pa);
        };
        auto res = block(noise(4800, 21));
        EXPECT_EQ(res.status, CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(res.out_constant_mask, std::vector<uint64_t>{0});

        const std::vector<float> silent(4800, 0.0f);
        int blocks = 0;
        for (; blocks < 200; ++blocks) {
            res = block(silent);
            const bool zero = peakOf(l) == 0.0 && peakOf(r) == 0.0;
            ASSERT_EQ(res.out_constant_mask, std::vector<uint64_t>{zero ? 3u : 0u}) << blocks;
            if (res.status == CLAP_PROCESS_SLEEP) break;
            ASSERT_EQ(res.status, CLAP_PROCESS_CONTINUE);
        }
        ASSERT_LT(blocks, 200);
        EXPECT_EQ(peakOf(l) + peakOf(r), 0.0);
        // A parameter change alone does not wake it.
        res = block(silent, {{0, k70::P_TREBLE, 2.0}});
        EXPECT_EQ(res.status, CLAP_PROCESS_SLEEP);
        std::vector<float> tiny(4800, 0.0f);
        tiny[100] = 1e-6f;
        res = block(tiny);
        EXPECT_EQ(res.status, CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(res.out_constant_mask, std::vector<uint64_t>{0});
        EXPECT_GT(peakOf(l), 0.0);
    }

    // An instance that is not active outputs marked silence.
    auto inactive = openPlugin();
    std::vector<float> o(64, 5.f);
    clh::ProcessArgs pa;
    pa.frames = 64;
    pa.in32 = {{o.data()}};
    pa.out32 = {{o.data()}};
    const clh::ProcessResult res = clh::process(*inactive, pa);
    EXPECT_EQ(res.out_constant_mask, std::vector<uint64_t>{1});
    EXPECT_EQ(peakOf(o), 0.0);
}
