// The DSP core: first setting, control glide with recompile and crossfade, ramps,
// input scale, restart, and recovery from non-finite samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "aor/ac.h"
#include "aor/linrunner.h"
#include "aor/modal.h"
#include "model/board.h"
#include "model/board_rate.h"
#include "model/halfband.h"
#include "model/outstage.h"
#include "model/paclip.h"
#include "model/ycore.h"

using namespace k70;

namespace {

const double FS = 48000;
const double PI = 3.141592653589793;

// The board's modal form at setting s and rate R, with the storage it was built in.
struct BoardModes {
    aor::LinSys sys;
    aor::ModalSys m;
    aor::ModalWork w;
    bool ok;
    BoardModes(const YSetting& s, double R) : sys(buildY(stockParts(), s, R)) {
        w.reserve(sys.n);
        aor::reserveModal(m, sys.n);
        ok = aor::modalize(sys, m, w);
    }
};

std::vector<float> tone(int n, double f = 110, double amp = 0.5, int offset = 0) {
    std::vector<float> v(n);
    for (int k = 0; k < n; ++k) v[k] = float(amp * std::sin(2 * PI * f * (k + offset) / FS));
    return v;
}

// True from the sample on which the runner installed a system with crossfade until the
// next chunk runs: a step falls due on the last sample of a chunk (256 is a whole number
// of chunks) and runs as that chunk does, before its first board sample, so the
// crossfade (512 board samples at 48 kHz) has then run the chunk's 16.
bool rebuiltThisSample(const YCore& c) { return c.runner.fading && c.runner.fade == 16.0 / 512; }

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

// The core against a plain chain built here from the same parts, one sample at a time:
// the first halfband pair around the board at twice the rate (below 80 kHz), the dense
// per-sample step of the compiled board, the top-octave correction, the jack gain, the
// output stage's delay and the chunk's. With both stages off the core outputs the
// negated result whatever the input scale. The core steps two board samples at once and,
// once it has built the board's modal form, runs that: the two agree to far below the
// signal (-120 dB), from the first sample (no glide from the default setting) through
// the switch to the modal form.
TEST(YCore, MatchesAPlainChainDenseAndModal) {
    for (double fs : {48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        YSetting s;
        s.treble = 0.2;
        s.bass = 0.9;
        s.middle = 0.4;
        s.volume = 0.3;
        s.eq[0] = 0.1;
        s.level = 5.0;
        s.jack = 0.2445320496623083;
        YCore c(fs);
        c.setTarget(stockParts(), s);
        c.restart();   // jack at its target without a ramp
        const int M = c.M;
        EXPECT_EQ(M, fs < 80000 ? 2 : 1);
        aor::LinRunner board;
        board.set(buildY(stockParts(), s, M * fs), 1.0, false);
        Biquad corr = boardCorrection(M * fs);
        const FirstStage first = paFirstStage(fs);
        Interpolator up;
        Decimator down;
        up.init(first.up, 1);
        down.init(first.down, 1);
        const int D = OutStage(fs, M).delay();   // board samples
        std::vector<double> line(size_t(D), 0.0);
        size_t pos = 0;
        std::vector<double> want;
        for (int k = 0; k < YCore::CHUNK; ++k) want.push_back(0.0);
        const int n = int(1.5 * fs);
        std::vector<float> x = tone(n, 110, 0.5);
        for (int k = 0; k < n; ++k) {
            double u[2] = {x[size_t(k)], 0.0}, g[2];
            if (M == 2) up.run(u, 1, u);
            for (int i = 0; i < M; ++i) {
                const double G = corr.run(board.step(u[i])) * s.jack;
                g[i] = line[pos];
                line[pos] = G;
                pos = (pos + 1) % line.size();
            }
            double y = g[0];
            if (M == 2) down.run(g, 1, &y);
            want.push_back(-y);
        }
        double worst = 0, peak = 0;
        for (int b = 0; b < n; b += 300) {
            const int len = std::min(300, n - b);
            std::vector<float> buf(x.begin() + b, x.begin() + b + len);
            c.block(buf.data(), len);
            for (int k = 0; k < len; ++k) {
                worst = std::fmax(worst, std::fabs(buf[size_t(k)] - want[size_t(b + k)]));
                peak = std::fmax(peak, std::fabs(want[size_t(b + k)]));
            }
        }
        EXPECT_TRUE(c.runner.modalOn);
        EXPECT_TRUE(c.runner.chunkOn);
        EXPECT_GT(peak, 0.01);
        // The float output's own rounding is 6e-8 of the peak; the forms agree far below.
        EXPECT_LT(worst, 1e-6 * peak);
        EXPECT_EQ(c.cur.volume, 0.3);
    }
}

// The modal form alone against the dense step, without the float output's rounding: at
// stock, service, bright and extreme settings, at the board's rates, the modal output
// stays within -120 dB of the signal (in practice far below), step by step and over
// chunks of 8 and 16 samples at once.
TEST(YCore, ModalFormWithin120dBOfTheDenseStep) {
    const double settings[][4] = {{0.5, 0.5, 0.5, 0.5}, {1, 1, 1, 1}, {1, 0.7, 0.05, 0.3}, {0, 0, 0, 0.001}};
    for (double R : {88200.0, 96000.0, 192000.0, 768000.0})
        for (const auto& st : settings) {
            YSetting s;
            s.treble = st[0];
            s.middle = st[1];
            s.bass = st[2];
            s.volume = st[3];
            BoardModes b(s, R);
            ASSERT_TRUE(b.ok) << R;
            const aor::LinSys& sys = b.sys;
            const aor::ModalSys& m = b.m;
            aor::ModalChunk c8, c16;
            aor::buildChunk(m, 8, c8);
            aor::buildChunk(m, 16, c16);
            const aor::ChunkArgs a8 = aor::chunkArgs(m, c8, true), a16 = aor::chunkArgs(m, c16, true);
            const aor::KernelFns& fns = aor::kernelFns(aor::defaultKernel());
            aor::LinRunner dense;
            dense.set(sys, 1.0, false);
            const size_t S = size_t(aor::modalStateSize(m));
            std::vector<double> x(S, 0.0), y = x, x8 = x, y8 = x, x16 = x, y16 = x;
            double worst = 0, worst8 = 0, worst16 = 0, peak = 0;
            double u[16], want[16], got[16];
            for (int k = 0; k < int(R / 2); k += 16) {
                for (int i = 0; i < 16; ++i) {
                    u[i] = 0;
                    for (int h = 1; h <= 6; ++h) u[i] += 0.1 / h * std::sin(2 * PI * 41.2 * h * (k + i) / R + h);
                    want[i] = dense.step(u[i]);
                    const double b = aor::modalStep(m, x.data(), y.data(), u[i]);
                    std::swap(x, y);
                    worst = std::fmax(worst, std::fabs(want[i] - b));
                    peak = std::fmax(peak, std::fabs(want[i]));
                }
                for (int h = 0; h < 16; h += 8) {
                    fns.modalChunk(a8, x8.data(), y8.data(), u + h, got);
                    std::swap(x8, y8);
                    for (int i = 0; i < 8; ++i) worst8 = std::fmax(worst8, std::fabs(want[h + i] - got[i]));
                }
                fns.modalChunk(a16, x16.data(), y16.data(), u, got);
                std::swap(x16, y16);
                for (int i = 0; i < 16; ++i) worst16 = std::fmax(worst16, std::fabs(want[i] - got[i]));
            }
            EXPECT_LT(worst, 1e-6 * peak) << R << " treble " << st[0] << " volume " << st[3];
            EXPECT_LT(worst8, 1e-6 * peak) << R << " treble " << st[0] << " volume " << st[3];
            EXPECT_LT(worst16, 1e-6 * peak) << R << " treble " << st[0] << " volume " << st[3];
        }
}

// The graphic EQ's five band filters hang off bridges that balance with the slider at its
// centre: with the EQ flat the input cannot reach them, and the modal form leaves all
// five out (27 of the 32 states run); a band moved off centre is back in, the other four
// stay out. At stock and full pots, at the board's rates.
TEST(YCore, ModalFormLeavesOutTheBalancedEqBands) {
    for (double R : {88200.0, 96000.0, 192000.0, 768000.0})
        for (double pot : {0.5, 1.0})
            for (int moved = -1; moved < 5; ++moved) {
                YSetting s;
                s.treble = s.middle = s.bass = s.volume = pot;
                if (moved >= 0) s.eq[moved] = 0.8;
                const BoardModes b(s, R);
                ASSERT_TRUE(b.ok);
                const aor::ModalSys& m = b.m;
                EXPECT_EQ(m.ns, moved < 0 ? 5 : 4) << R << " pots " << pot << " band " << moved;
                // Their resonators, which the bridge's imbalance lets the input reach a
                // little, the output does not hear either: with the EQ flat the chunk form
                // leaves out every pair (four), with one band moved at least the other three
                // bands' pairs; every real mode stays.
                if (moved < 0) {
                    EXPECT_EQ(m.ncHeard, 0) << R << " pots " << pot;
                }
                EXPECT_GE(m.nc - m.ncHeard, moved < 0 ? 4 : 3) << R << " pots " << pot << " band " << moved;
                EXPECT_EQ(m.nrHeard, m.nr) << R << " pots " << pot << " band " << moved;
            }
    // With every tone pot and the volume at its end the output is cut to rounding and the
    // modes cancel in it: weighed against what the output carries, the bands are as
    // unheard as ever, and every other mode stays heard.
    YSetting cut;
    cut.treble = cut.middle = cut.bass = 0.0;
    cut.volume = 0.001;
    BoardModes c(cut, 96000.0);
    ASSERT_TRUE(c.ok);
    EXPECT_LT(c.m.gain, 1e-6);
    EXPECT_EQ(c.m.nrHeard, c.m.nr);

    // The gain it is weighed against is the circuit's: at stock, the largest of the
    // netlist's AC response at the grid's frequencies, warped as the bilinear transform
    // warps them (the last point, Nyquist, lies at an infinite analog frequency).
    YSetting stock;
    stock.treble = stock.middle = stock.bass = stock.volume = 0.5;
    BoardModes st(stock, 96000.0);
    ASSERT_TRUE(st.ok);
    const aor::LinNet net = netY(stockParts(), stock, 96000.0);
    double ac = 0.0;
    for (int g = 0; g + 1 < aor::MODAL_GAIN_POINTS; ++g) {
        const double theta = PI * std::pow(10.0, -5.0 + 5.0 * g / (aor::MODAL_GAIN_POINTS - 1));
        ac = std::fmax(ac, std::abs(aor::responseAt(net, 96000.0 / PI * std::tan(theta / 2), "o")));
    }
    EXPECT_NEAR(st.m.gain, ac, 1e-6 * ac);
}

// An unheard pair that still rings (its state far from what the input gives it, as after
// its band glided back to the centre) is heard for a while: the chunk form runs with every
// mode's outputs, and leaves the pair out only once its share of the output's terms has
// fallen to UNHEARD_SHARE. Until then and after, the runner plays what the dense step
// plays, within -120 dB. (Left out as soon as the chunk form runs, the ring would be heard
// above that: ten volts in the pair, through its output weight of about 7e-5, against a
// peak near 0.2, and decaying by e every 290 samples.)
TEST(YCore, ChunkFormHearsAnUnheardBandWhileItRings) {
    const double R = 96000.0;
    YSetting s;
    s.treble = s.middle = s.bass = s.volume = 0.5;
    const BoardModes b(s, R);
    ASSERT_TRUE(b.ok);
    const aor::LinSys& sys = b.sys;
    const aor::ModalSys& m = b.m;
    ASSERT_LT(m.ncHeard, m.nc);
    // The dense state of the last pair's first coordinate at ten volts: column c of T.
    const int n = sys.n;
    int c = -1;
    for (int j = 0; j < n; ++j)
        if (m.slot[size_t(j)] == m.nrPad + m.nc - 1) c = j;
    ASSERT_GE(c, 0);

    aor::LinRunner dense, chunked;
    chunked.chunkLen = 16;
    for (aor::LinRunner* r : {&dense, &chunked}) {
        r->reserve(n);
        aor::LinSys copy = sys;
        r->swapIn(copy, 1.0, false);
        for (int i = 0; i < n; ++i) r->hist[size_t(i)] = 10.0 * m.T[size_t(i) * n + c];
    }
    int chunkFrom = -1, heardFrom = -1;
    double worst = 0, peak = 0;
    for (int k = 0; k < int(R / 2); k += 16) {
        double u[16], y[16];
        for (int i = 0; i < 16; ++i) u[i] = 0.3 * std::sin(2 * PI * 110 * (k + i) / R);
        if (!chunked.runChunk(u, y))
            for (int i = 0; i < 16; ++i) y[i] = chunked.step(u[i]);
        for (int i = 0; i < 16; ++i) {
            const double want = dense.step(u[i]);
            worst = std::fmax(worst, std::fabs(want - y[i]));
            peak = std::fmax(peak, std::fabs(want));
        }
        if (k % 64 == 0) chunked.settle();
        if (chunked.chunkOn && chunkFrom < 0) chunkFrom = k;
        if (chunked.chunkHeard && heardFrom < 0) heardFrom = k;
    }
    // The pair falls by e in 1 / (1 - r) samples (290 at its 0.9966): the form without it
    // waits some of those, and comes.
    EXPECT_GE(chunkFrom, 0);
    EXPECT_GT(heardFrom, chunkFrom + 290);
    EXPECT_LT(worst, 1e-6 * peak);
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
    std::vector<float> buf = tone(100);
    c.block(buf.data(), 100);     // the first ramps jump, jack starts at 1.0
    EXPECT_EQ(c.ctlCount, 100);   // no smoothing step in the first 100 samples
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
    bool was = false;
    for (int k = 1; k <= 256 * 40; ++k) {
        c.block(&x, 1);
        x = 0.1f;
        const bool now = rebuiltThisSample(c);
        const bool rebuilt = now && !was;
        was = now;
        if (rebuilt) {
            at.push_back(k);
            pos.push_back(c.cur.treble);
            // The system now running is the one built from the current positions, at the
            // board's rate.
            const aor::LinSys want = buildY(stockParts(), c.cur, c.M * FS);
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
        bool was = false;
        for (int k = 0; k < 256 * 6; ++k) {
            c.block(&x, 1);
            const bool now = rebuiltThisSample(c);
            rebuilds += now && !was;
            was = now;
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
    EXPECT_EQ(c.out.speaker.box[0].ic1, 0.0);
    EXPECT_EQ(c.out.speaker.box[1].ic2, 0.0);
    EXPECT_EQ(c.fill, 0);
    float x = 0;
    c.block(&x, 1);
    EXPECT_EQ(c.spkMix, 1.0);
    EXPECT_EQ(c.paMix, 0.0);
    EXPECT_NEAR(c.levelNow, 0.7, 1e-15);
    EXPECT_EQ(x, 0.0f);   // silence in, silence out from cleared state
}

// A restart with the controls at rest (a transport start) keeps the board's system and
// the modal form built for it, and clears the signal state all the same: afterwards the
// core plays what a new core plays from the same setting (which runs the dense step
// first; the two forms agree to far below the signal), with no trace of the loud tone
// before the restart.
TEST(YCore, RestartAtRestKeepsTheModalFormAndClearsTheState) {
    YSetting s;
    s.treble = 0.3;
    s.volume = 0.6;
    YCore c(FS), fresh(FS);
    for (YCore* k : {&c, &fresh}) k->setTarget(stockParts(), s);
    fresh.restart();
    std::vector<float> loud = tone(48000, 55, 0.9);
    c.block(loud.data(), int(loud.size()));
    ASSERT_TRUE(c.runner.modalOn);
    ASSERT_TRUE(c.runner.chunkOn);
    c.restart();
    EXPECT_TRUE(c.runner.modalOn);
    EXPECT_TRUE(c.runner.chunkOn);
    for (double x : c.runner.xs) EXPECT_EQ(x, 0.0);
    std::vector<float> a = tone(9600, 330, 0.3), b = a;
    c.block(a.data(), int(a.size()));
    fresh.block(b.data(), int(b.size()));
    double worst = 0, peak = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
        peak = std::max(peak, double(std::fabs(b[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(worst, 1e-6 * peak);   // float output: its own rounding is some 6e-8
}

// New component values rebuild at the current positions and keep every capacitor's
// voltage and current. The state before the change comes from a plain dense step of the
// same board fed the same (upsampled) input: the core may have been running the modal
// form, whose state converts back.
TEST(YCore, NewPartsRebuildAtCurrentPositionsKeepingCapacitorVoltages) {
    YSetting s;
    YCore c(FS);
    c.setTarget(stockParts(), s);
    const int M = c.M;
    aor::LinRunner ref;
    ref.set(buildY(stockParts(), s, M * FS), 1.0, false);
    Interpolator up;
    up.init(paFirstStage(FS).up, 1);
    std::vector<float> buf = tone(1000);
    for (float x : buf) {
        double u[2] = {x, 0.0};
        if (M == 2) up.run(u, 1, u);
        for (int i = 0; i < M; ++i) ref.step(u[i]);
    }
    c.block(buf.data(), 1000);   // 1000 samples: a whole number of chunks
    YSetting t = s;
    t.volume = 0.1;
    YParts p = stockParts();
    p.cBass *= 2;   // capacitor 1 (A-W) changes
    const std::vector<double> g0 = c.runner.sys.G2;
    c.setTarget(p, t);
    EXPECT_EQ(c.runner.sys.Vh, buildY(p, s, M * FS).Vh);   // built at cur, not the new target
    EXPECT_EQ(c.cur.volume, 1.0);
    EXPECT_EQ(c.tgt.volume, 0.1);
    EXPECT_FALSE(c.runner.fading);
    EXPECT_FALSE(c.runner.modalOn);
    for (size_t i = 0; i < g0.size(); ++i) {
        const double v = ref.vcap[i], h0 = ref.hist[i];
        EXPECT_NEAR(c.runner.vcap[i], v, 1e-9 * (1 + std::fabs(v))) << i;
        // Same current: h - gc v is the current, gc = G2 / 2.
        const double iOld = h0 - 0.5 * g0[i] * v;
        const double iNew = c.runner.hist[i] - 0.5 * c.runner.sys.G2[i] * v;
        EXPECT_NEAR(iNew, iOld, 1e-9 * (1 + std::fabs(h0))) << i;
    }
    EXPECT_NEAR(c.runner.sys.G2[1], 2 * g0[1], 1e-12);
}

// An unstable one-state system (h' = G2 v - h with a huge G2) leaves the range of any
// real signal right after an impulse: the rest of the block is silent and the next block
// starts clean. (With G2 = 1e300 the two-sample form itself overflows, A^2 = inf, so
// every chunk of that system faults: silence for as long as it is installed.)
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
        // Caught in the chunk of the impulse, before any of it reaches the output.
        for (int k = 0; k < 100; ++k) EXPECT_EQ(buf[k], 0.0f) << k;
        EXPECT_EQ(c.runner.hist[0], 0.0);
        for (const Iir* f : {&c.out.ampHp, &c.out.path.eq})
            for (double z : f->z) EXPECT_EQ(z, 0.0);
        EXPECT_EQ(c.out.speaker.box[0].ic1, 0.0);
        EXPECT_EQ(c.out.speaker.cone.z1, 0.0);
        EXPECT_EQ(c.paPeak, 0.0);
        EXPECT_EQ(c.levelNow, -1.0);
        EXPECT_EQ(c.paMix, -1.0);
        EXPECT_EQ(c.spkMix, -1.0);
        // Next block: zero input gives exact zeros from the cleared state.
        std::vector<float> next(50, 0.0f);
        c.block(next.data(), 50);
        for (float v : next) EXPECT_EQ(v, 0.0f);
        if (cs.g2 < 1e100) {
            EXPECT_EQ(c.spkMix, 1.0);
        }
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

// The ramps, the input scale and the reference glide play the same whatever the blocks:
// one sample at a time, where every sample is worked out, against long and uneven
// blocks, most of which start with everything arrived and skip that work. Changes come
// at block edges: the jack, both stages on and off, the instrument level, and the
// automatic reference growing inside a block and falling back.
TEST(YCore, RampsAndGlidesAreTheSameInAnyBlocks) {
    const int blocks[] = {4096, 333, 7, 2900, 1, 64, 5000, 960, 3000, 512, 4000};
    int total = 0;
    for (int b : blocks) total += b;
    const std::vector<float> in = tone(total, 110, 0.3);
    std::vector<double> ref(size_t(total), 0.25);
    for (int k = 5000; k < total; ++k) ref[size_t(k)] = 0.4;   // a louder peak inside a block
    for (int k = 13361; k < total; ++k) ref[size_t(k)] = 0.1;   // a reset, at a block edge
    // The setting for the block starting at sample k.
    auto settingAt = [](int k) {
        YSetting s;
        s.level = k < 7336 ? 0.1 : 0.3;
        s.jack = k < 4436 ? 1.0 : 0.2445320496623083;
        s.powerAmp = k >= 4436 && k < 16873;
        s.speaker = k >= 7336;
        return s;
    };
    YCore one(FS), big(FS);
    one.setTarget(stockParts(), settingAt(0));
    big.setTarget(stockParts(), settingAt(0));
    std::vector<float> a(in), b(in);
    for (int k = 0; k < total; ++k) {
        one.setTarget(stockParts(), settingAt(k));
        one.block(&a[size_t(k)], 1, &ref[size_t(k)]);
    }
    int at = 0;
    for (int n : blocks) {
        big.setTarget(stockParts(), settingAt(at));
        big.block(&b[size_t(at)], n, &ref[size_t(at)]);
        at += n;
    }
    for (int k = 0; k < total; ++k) ASSERT_EQ(a[size_t(k)], b[size_t(k)]) << k;
    EXPECT_EQ(one.levelNow, big.levelNow);
    EXPECT_EQ(one.paMix, 0.0);
    EXPECT_EQ(big.spkMix, 1.0);
}
