// The DSP core: first setting, control glide with recompile and crossfade, ramps,
// input scale, restart, and recovery from non-finite samples.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "aor/linrunner.h"
#include "model/board.h"
#include "model/ycore.h"

using namespace k70;

namespace {

const double FS = 48000;
const double PI = 3.141592653589793;

std::vector<float> tone(int n, double f = 110, double amp = 0.5, int offset = 0) {
    std::vector<float> v(n);
    for (int k = 0; k < n; ++k) v[k] = float(amp * std::sin(2 * PI * f * (k + offset) / FS));
    return v;
}

// True when the runner installed a system with crossfade on the sample just processed.
bool rebuiltThisSample(const YCore& c) { return c.runner.fading && c.runner.fade == 1.0 / 256; }

}   // namespace

TEST(YCore, UnconfiguredOutputsSilenceAndRestartDoesNothing) {
    YCore c(FS);
    std::vector<float> buf = tone(300);
    c.restart();
    c.block(buf.data(), int(buf.size()));
    for (float v : buf) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(c.runner.sys.n, 0);
    EXPECT_FALSE(c.configured);
    EXPECT_EQ(c.ctlCount, 0);
    EXPECT_EQ(c.levelNow, -1.0);
}

// With both stages off the core outputs -(board output) * jack, whatever the input
// scale, as late as the power amp's path (its latency holds whether the amp is on or
// off); the first setting is run at once, without a glide from the defaults.
TEST(YCore, StagesOffOutputIsNegatedBoardTimesJack) {
    for (double level : {0.001, 5.0}) {
        YSetting s;
        s.treble = 0.2;
        s.bass = 0.9;
        s.middle = 0.4;
        s.volume = 0.3;
        s.eq[0] = 0.1;
        s.level = level;
        s.jack = 0.2445320496623083;
        YCore c(FS);
        c.setTarget(stockParts(), s);
        c.restart();   // jack at its target without a ramp
        aor::LinRunner ref;
        ref.set(buildY(stockParts(), s, FS), 1.0, false);
        const int D = c.latency();
        std::vector<float> want;
        for (int b = 0; b < 8; ++b) {
            std::vector<float> buf = tone(200, 110, 0.5, b * 200), in = buf;
            c.block(buf.data(), 200);
            for (int k = 0; k < 200; ++k) {
                want.push_back(float(-(ref.step(in[k]) * s.jack)));
                const int i = b * 200 + k;
                ASSERT_EQ(buf[k], i >= D ? want[size_t(i - D)] : 0.0f)
                    << "level " << level << " sample " << i;
            }
        }
        EXPECT_EQ(c.cur.volume, 0.3);
    }
}

TEST(YCore, FirstSettingHasNoGlide) {
    YSetting s;
    s.volume = 0.01;
    s.eq[3] = 0.0;
    YCore c(FS);
    c.setTarget(stockParts(), s);
    EXPECT_TRUE(c.configured);
    EXPECT_EQ(c.cur.volume, 0.01);
    EXPECT_EQ(c.cur.eq[3], 0.0);
    EXPECT_FALSE(c.runner.fading);
    const int D = c.latency();
    std::vector<float> buf = tone(100 + D);
    std::vector<float> in = buf;
    c.block(buf.data(), 100);     // the first ramps jump, jack starts at 1.0
    EXPECT_EQ(c.ctlCount, 100);   // no smoothing step in the first 100 samples
    c.block(buf.data() + 100, D);
    aor::LinRunner ref;
    ref.set(buildY(stockParts(), s, FS), 1.0, false);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(buf[size_t(k + D)], float(-ref.step(in[size_t(k)]))) << k;
    EXPECT_EQ(c.paMix, 0.0);
    EXPECT_EQ(c.spkMix, 0.0);
}

// A full-range move at 48 kHz: the remaining distance shrinks by exp(-256/720) per
// step, so 33 steps leave 8.1e-6 (below 1e-5) and the 34th snaps onto the target.
TEST(YCore, FullRangeGlideTakes33StepsAndOneSnap) {
    YSetting from, to;
    from.treble = 1.0;
    to.treble = 0.0;
    YCore c(FS);
    c.setTarget(stockParts(), from);
    c.setTarget(stockParts(), to);
    EXPECT_EQ(c.cur.treble, 1.0);   // a later setTarget only replaces the target
    const double ratio = std::exp(-256.0 / (0.015 * FS));
    std::vector<int> at;
    std::vector<double> pos;
    float x = 0.1f;
    for (int k = 1; k <= 256 * 40; ++k) {
        c.block(&x, 1);
        x = 0.1f;
        if (rebuiltThisSample(c)) {
            at.push_back(k);
            pos.push_back(c.cur.treble);
            // The system now running is the one built from the current positions.
            const aor::LinSys want = buildY(stockParts(), c.cur, FS);
            EXPECT_EQ(c.runner.sys.Vh, want.Vh) << "step " << at.size();
        }
    }
    ASSERT_EQ(at.size(), 34u);
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], int(256 * (i + 1)));
    for (size_t i = 0; i < 33; ++i)
        EXPECT_NEAR(pos[i], std::pow(ratio, double(i + 1)), 1e-12) << "step " << i + 1;
    EXPECT_GT(pos[32], 0.0);
    EXPECT_LE(pos[32], 1e-5);
    EXPECT_EQ(pos[33], 0.0);
    EXPECT_EQ(c.cur.treble, 0.0);
}

TEST(YCore, SmallDifferencesSnapAndZeroDifferenceDoesNotRebuild) {
    struct Case {
        double delta;
        int rebuilds;
    };
    // 2e-5 glides to 1.4e-5, then to 9.8e-6 (factor exp(-256/720) = 0.70), then snaps.
    const Case cases[] = {{0.0, 0}, {1e-5, 1}, {-4e-6, 1}, {1.2e-5, 2}, {2e-5, 3}};
    for (const Case& cs : cases) {
        YSetting a, b;
        a.eq[4] = 0.5;
        b.eq[4] = 0.5 + cs.delta;
        YCore c(FS);
        c.setTarget(stockParts(), a);
        c.setTarget(stockParts(), b);
        int rebuilds = 0;
        float x = 0;
        for (int k = 0; k < 256 * 6; ++k) {
            c.block(&x, 1);
            rebuilds += rebuiltThisSample(c);
        }
        EXPECT_EQ(rebuilds, cs.rebuilds) << "delta " << cs.delta;
        EXPECT_EQ(c.cur.eq[4], b.eq[4]);
    }
}

TEST(YCore, StageAndJackRampsTake20Milliseconds) {
    YCore c(FS);
    YSetting s;
    c.setTarget(stockParts(), s);
    std::vector<float> buf(64, 0.0f);
    c.block(buf.data(), 64);
    EXPECT_EQ(c.paMix, 0.0);
    EXPECT_EQ(c.jackNow, 1.0);
    s.powerAmp = true;
    s.jack = 0.2445320496623083;
    c.setTarget(stockParts(), s);
    buf.assign(1000, 0.0f);
    // Both move by 1/960 per sample: the blend needs 960 samples, the jack gain
    // (1 - 0.2445) * 960 = 725.3, so it lands on its target on the 726th.
    const int ramp = int(0.02 * FS);
    c.block(buf.data(), ramp / 2);
    EXPECT_NEAR(c.paMix, 0.5, 1e-9);
    EXPECT_NEAR(c.jackNow, 0.5, 1e-9);
    c.block(buf.data(), 725 - ramp / 2);
    EXPECT_GT(c.jackNow, s.jack);
    c.block(buf.data(), 1);
    EXPECT_EQ(c.jackNow, s.jack);
    c.block(buf.data(), ramp - 726 - 1);
    EXPECT_LT(c.paMix, 1.0);
    c.block(buf.data(), 2);
    EXPECT_EQ(c.paMix, 1.0);
    EXPECT_EQ(c.spkMix, 0.0);
}

TEST(YCore, InputScaleGlidesWithA20msTimeConstant) {
    YCore c(FS);
    YSetting s;
    s.level = 0.1;
    c.setTarget(stockParts(), s);
    float x = 0;
    c.block(&x, 1);
    EXPECT_NEAR(c.levelNow, 0.1, 1e-15);   // the first block jumps
    c.tgt.level = 1.1;                     // as the driver does every block
    std::vector<float> buf(960, 0.0f);
    c.block(buf.data(), 960);
    EXPECT_NEAR(1.1 - c.levelNow, std::exp(-1.0), 1e-9);
}

// NaN, infinity and samples beyond the fault level reach the circuit as silence; a
// sample at the level itself is still signal.
TEST(YCore, FaultyInputSamplesBecomeSilence) {
    YSetting s;
    YCore a(FS), b(FS);
    a.setTarget(stockParts(), s);
    b.setTarget(stockParts(), s);
    const float faults[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            64.01f,
                            -1e30f,
                            FLT_MAX};
    std::vector<float> x = tone(1000), y = x;
    for (int k = 0; k < 6; ++k) {
        x[10 + 150 * k] = faults[k];
        y[10 + 150 * k] = 0.0f;
    }
    a.block(x.data(), 1000);
    b.block(y.data(), 1000);
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(x[k], y[k]) << k;

    std::vector<float> atLevel = tone(300), dropped = atLevel;
    atLevel[100] = float(INPUT_FAULT_LEVEL);
    dropped[100] = 0.0f;
    a.block(atLevel.data(), 300);
    b.block(dropped.data(), 300);
    const size_t heard = size_t(101 + a.latency());   // the output lags the input
    EXPECT_GT(std::fabs(atLevel[heard] - dropped[heard]), 1e-3);
}

// The output limit stays clear of every real signal: the board's impulse response at its
// hottest setting, summed in magnitude, bounds the output for any input within the fault
// level, and that bound leaves a margin of two below the limit.
TEST(YCore, OutputLimitClearsTheHottestSetting) {
    for (bool speaker : {false, true}) {
        YSetting s;
        for (double& e : s.eq) e = 0.0;   // every band boosted, pots at 10 (the default)
        s.speaker = speaker;
        YCore c(FS);
        c.setTarget(stockParts(), s);
        std::vector<float> h(int(2 * FS), 0.0f);
        h[0] = 1.0f;
        c.block(h.data(), int(h.size()));
        double l1 = 0;
        for (float v : h) l1 += std::fabs(v);
        EXPECT_GT(l1, 5.0) << speaker;   // the hot setting really is hot
        EXPECT_LT(INPUT_FAULT_LEVEL * l1, OUTPUT_LIMIT / 2) << speaker;
    }
}

TEST(YCore, RestartJumpsToTargetWithClearedState) {
    YSetting s;
    YCore c(FS);
    c.setTarget(stockParts(), s);
    std::vector<float> buf = tone(500);
    c.block(buf.data(), 500);
    s.volume = 0.2;
    s.speaker = true;
    s.level = 0.7;
    s.jack = 0.2445320496623083;
    c.setTarget(stockParts(), s);
    c.paPeak = 9.0;
    c.restart();
    EXPECT_EQ(c.cur.volume, 0.2);
    EXPECT_EQ(c.jackNow, s.jack);
    EXPECT_EQ(c.paPeak, 0.0);
    EXPECT_EQ(c.ctlCount, 500 % 256);   // not reset
    for (double h : c.runner.hist) EXPECT_EQ(h, 0.0);
    for (double z : c.boxHp.z) EXPECT_EQ(z, 0.0);
    float x = 0;
    c.block(&x, 1);
    EXPECT_EQ(c.spkMix, 1.0);
    EXPECT_EQ(c.paMix, 0.0);
    EXPECT_NEAR(c.levelNow, 0.7, 1e-15);
    EXPECT_EQ(x, 0.0f);   // silence in, silence out from cleared state
}

TEST(YCore, NewPartsRebuildAtCurrentPositionsKeepingCapacitorVoltages) {
    YSetting s;
    YCore c(FS);
    c.setTarget(stockParts(), s);
    std::vector<float> buf = tone(1000);
    c.block(buf.data(), 1000);
    YSetting t = s;
    t.volume = 0.1;
    YParts p = stockParts();
    p.cBass *= 2;   // capacitor 1 (A-W) changes
    const std::vector<double> h0 = c.runner.hist, v0 = c.runner.vcap, g0 = c.runner.sys.G2;
    c.setTarget(p, t);
    EXPECT_EQ(c.runner.sys.Vh, buildY(p, s, FS).Vh);   // built at cur, not the new target
    EXPECT_EQ(c.cur.volume, 1.0);
    EXPECT_EQ(c.tgt.volume, 0.1);
    EXPECT_FALSE(c.runner.fading);
    for (size_t i = 0; i < h0.size(); ++i) {
        // Same voltage and current: h - gc v is the current, gc = G2 / 2.
        const double iOld = h0[i] - 0.5 * g0[i] * v0[i];
        const double iNew = c.runner.hist[i] - 0.5 * c.runner.sys.G2[i] * v0[i];
        EXPECT_NEAR(iNew, iOld, 1e-12 * (1 + std::fabs(h0[i]))) << i;
    }
    EXPECT_NEAR(c.runner.sys.G2[1], 2 * g0[1], 1e-12);
}

// An unstable one-state system (h' = G2 v - h with a huge G2) leaves the range of any
// real signal one sample after an impulse: the rest of the block is silent and the next
// block starts clean.
TEST(YCore, OutputBeyondTheLimitClearsStateAndSilencesRestOfBlock) {
    struct Case {
        float impulse;
        double g2;
    };
    // 1e300 is finite as a double but far beyond float; 60 * 1e300 overflows; 1e7 is a
    // finite float, but no input within the fault level drives the board that far.
    const Case cases[] = {{1.0f, 1e300}, {60.0f, 1e300}, {1.0f, 1e7}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "impulse " << cs.impulse);
        YSetting s;
        s.speaker = true;
        YCore c(FS);
        c.setTarget(stockParts(), s);
        aor::LinSys bad;
        bad.n = 1;
        bad.Vh = {1.0};
        bad.Vu = {1.0};
        bad.G2 = {cs.g2};
        bad.Yh = {1.0};
        c.runner.set(bad, 1.0, false);
        std::vector<float> buf(100, 0.0f);
        buf[20] = cs.impulse;
        c.paPeak = 2.0;
        c.block(buf.data(), 100);
        // The output lags the impulse by one sample and is caught there.
        for (int k = 0; k < 100; ++k) EXPECT_EQ(buf[k], 0.0f) << k;
        EXPECT_EQ(c.runner.hist[0], 0.0);
        for (const Iir* f : {&c.boxHp, &c.coilLp, &c.coneLp, &c.ampHp, &c.ampEq})
            for (double z : f->z) EXPECT_EQ(z, 0.0);
        EXPECT_EQ(c.paPeak, 0.0);
        EXPECT_EQ(c.levelNow, -1.0);
        EXPECT_EQ(c.paMix, -1.0);
        EXPECT_EQ(c.spkMix, -1.0);
        // Next block: zero input gives exact zeros from the cleared state.
        std::vector<float> next(50, 0.0f);
        c.block(next.data(), 50);
        for (float v : next) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(c.spkMix, 1.0);
    }
}

// The automatic reference, sample by sample: a louder peak at sample 137 moves the
// input scale from that very sample, down a two-pole glide (0.25 ms each) whose steepest
// slope is the closed form's, d / (e tau fs); a lower reference (after a reset) brings it
// back up on the 20 ms one-pole; without a reference the scale is the instrument level.
TEST(YCore, ReferenceGlideStartsOnTheSampleOfTheNewPeak) {
    YSetting s;
    s.level = 0.1;
    YCore c(FS);
    c.setTarget(stockParts(), s);
    const int k0 = 137, n = 2000;
    std::vector<double> ref(n, 0.25);
    for (int k = k0; k < n; ++k) ref[size_t(k)] = 0.5;
    std::vector<double> lv(n);
    for (int k = 0; k < n; ++k) {
        float x = 0.0f;
        c.block(&x, 1, &ref[size_t(k)]);   // one sample per block: the glide has no block edges to use
        lv[size_t(k)] = c.levelNow;
    }
    for (int k = 0; k < k0; ++k) ASSERT_EQ(lv[size_t(k)], 0.1 / 0.25) << k;
    const double d = 0.1 / 0.25 - 0.1 / 0.5, tau = 0.00025;
    double steepest = 0;
    for (int k = k0; k < n; ++k) {
        const double step = lv[size_t(k - 1)] - lv[size_t(k)];
        if (k < k0 + 120) {
            ASSERT_GT(step, 0.0) << k;   // from the new peak's own sample on, down
        }
        ASSERT_GE(step, 0.0) << k;   // and never back up
        steepest = std::fmax(steepest, step);
    }
    EXPECT_NEAR(steepest, d / (std::exp(1.0) * tau * FS), 0.03 * steepest);
    EXPECT_NEAR(lv[size_t(k0 + 960)], 0.1 / 0.5, 1e-6 * d);   // 20 ms later: arrived

    // A lower reference: back up at the input scale's own 20 ms rate.
    std::vector<double> low(960, 0.125);
    std::vector<float> quiet(960, 0.0f);
    c.block(quiet.data(), 960, low.data());
    EXPECT_NEAR(c.levelNow, 0.1 / 0.125 - (0.1 / 0.125 - 0.1 / 0.5) * std::exp(-1.0), 1e-6);
    // No reference: the instrument level itself.
    c.block(quiet.data(), 960);
    EXPECT_LT(c.levelNow, 0.1 / 0.125);
    for (int k = 0; k < 20; ++k) c.block(quiet.data(), 960);
    EXPECT_NEAR(c.levelNow, 0.1, 1e-9);
}
