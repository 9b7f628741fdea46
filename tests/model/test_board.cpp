// The preamp board netlist: structure, pot and slider resistors, and its small-signal
// response checked against figures of the real board and against a time-domain run.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "aor/ac.h"
#include "aor/linrunner.h"
#include "model/board.h"
#include "model/param_ids.h"

using namespace k70;

namespace {

const double FS = 48000;
const double PI = 3.141592653589793;

std::vector<YSetting> sampleSettings() {
    std::vector<YSetting> v(1);
    YSetting s;
    s.treble = 0;
    s.bass = 0;
    s.middle = 0;
    s.volume = 0.001;
    for (double& e : s.eq) e = 0;
    v.push_back(s);
    s.treble = 0.3;
    s.bass = 0.7;
    s.middle = 0.5;
    s.volume = 0.25;
    const double eq[5] = {1, 0.5, 0.2, 0.8, 0.49};
    for (int i = 0; i < 5; ++i) s.eq[i] = eq[i];
    v.push_back(s);
    for (double& e : s.eq) e = 1;
    v.push_back(s);
    return v;
}

// Conductances of the resistors between nodes a and b (either direction), in list order.
std::vector<double> resBetween(aor::LinNet& net, const std::string& a, const std::string& b) {
    const int ia = net.N(a), ib = net.N(b);
    std::vector<double> g;
    for (const auto& r : net.res)
        if ((int(r[0]) == ia && int(r[1]) == ib) || (int(r[0]) == ib && int(r[1]) == ia)) g.push_back(r[2]);
    return g;
}

double gainDb(const YSetting& s, double f) {
    return 20 * std::log10(std::abs(aor::responseAt(netY(stockParts(), s, FS), f, "o")));
}

}   // namespace

TEST(Board, SameStructureAndCapacitorOrderForEverySetting) {
    const char* order[48] = {"in",  "src", "rc0", "T",   "W",   "A",  "M",  "rc1", "b2",  "e2",  "c2", "vt",
                             "vw",  "rc2", "b3",  "e3",  "c3",  "b4", "e4", "x1",  "b5",  "e5",  "c5", "BA",
                             "BB",  "w0",  "n0",  "ge0", "gb0", "w1", "n1", "ge1", "gb1", "w2",  "n2", "ge2",
                             "gb2", "w3",  "n3",  "ge3", "gb3", "w4", "n4", "ge4", "gb4", "rc3", "po", "o"};
    const aor::LinNet ref = netY(stockParts(), YSetting(), FS);
    for (const YSetting& s : sampleSettings()) {
        const aor::LinNet net = netY(stockParts(), s, FS);
        ASSERT_EQ(net.nNodes, 48);
        ASSERT_EQ(net.nodes.size(), 48u);
        EXPECT_EQ(net.res.size(), 56u);
        EXPECT_EQ(net.caps.size(), 32u);
        EXPECT_EQ(net.bjts.size(), 9u);
        for (int i = 0; i < 48; ++i) EXPECT_EQ(net.nodes.at(order[i]), i) << order[i];
        for (size_t i = 0; i < 32; ++i) EXPECT_EQ(net.caps[i], ref.caps[i]) << "capacitor " << i;
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(net.bjts[i], ref.bjts[i]) << "transistor " << i;
        EXPECT_EQ(buildY(stockParts(), s, FS).n, 32);
    }
}

TEST(Board, TransistorsAndCapacitorCompanions) {
    const aor::LinNet net = netY(stockParts(), YSetting(), FS);
    // gm = Ic / 25.85 mV for the four stages and the five gyrators.
    const double gm[9] = {0.054158607350096706, 0.022746615087040616, 0.07969052224371373,
                          0.050522243713733074, 0.055705996131528046, 0.055705996131528046,
                          0.055705996131528046, 0.055705996131528046, 0.055705996131528046};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(net.bjts[i][3], gm[i]) << i;
        EXPECT_EQ(net.bjts[i][4], 300.0);
    }
    // First capacitor: the treble cap (3.3 nF) from the internal RC node to T.
    EXPECT_DOUBLE_EQ(net.caps[0][2], 2 * 3.3e-9 * FS);
    EXPECT_EQ(int(net.caps[0][0]), net.nodes.at("rc0"));
    EXPECT_EQ(int(net.caps[0][1]), net.nodes.at("T"));
    EXPECT_EQ(net.fs, FS);
}

TEST(Board, FixedBaseResistances) {
    // Each stage's base sees its bias divider's two resistors in parallel plus a series
    // resistor: 4.7k || 39k + rBias2 (100k), 3.9k || 39k + 100k and 10k || 33k + 56k.
    // The values are those figures in double arithmetic, bit for bit.
    aor::LinNet net = netY(stockParts(), YSetting(), FS);
    const struct {
        const char* base;
        double ohms;
    } cases[] = {{"b2", 4194.508009153318 + 100000}, {"b3", 103545.45454545454}, {"b5", 63674.41860465116}};
    for (const auto& c : cases) {
        ASSERT_EQ(resBetween(net, c.base, "0").size(), 1u) << c.base;
        EXPECT_EQ(resBetween(net, c.base, "0")[0], 1 / c.ohms) << c.base;
    }
}

TEST(Board, PotSectionsAtTheirEnds) {
    YSetting s;   // treble 1: upper section 0 ohm
    aor::LinNet net = netY(stockParts(), s, FS);
    EXPECT_EQ(resBetween(net, "src", "rc0"), std::vector<double>{1000.0});
    EXPECT_EQ(resBetween(net, "T", "W"), std::vector<double>{1 / 25000.0});
    s.treble = 0;
    s.volume = 0.001;
    net = netY(stockParts(), s, FS);
    EXPECT_EQ(resBetween(net, "T", "W"), std::vector<double>{1000.0});
    EXPECT_EQ(resBetween(net, "src", "rc0"), std::vector<double>{1 / 25000.0});
    ASSERT_EQ(resBetween(net, "vw", "0").size(), 1u);
    EXPECT_NEAR(1 / resBetween(net, "vw", "0")[0], 25, 1e-9);
    EXPECT_NEAR(1 / resBetween(net, "vt", "vw")[0], 24975, 1e-7);
}

TEST(Board, EqSliderSplitsAndFloors) {
    // {e, R(BA,w), R(w,0), R(0,BB), R(BA,0), R(w,BB)} in ohms; 0 = no such resistor.
    struct Case {
        double e, baW, w0, gBB, ba0, wBB;
    };
    const Case cases[] = {
        {0.5, 25000, 1, 25000, 0, 0},
        {0.0, 0, 25000, 0, 25000, 1},
        {1.0, 1, 25000, 25000, 0, 0},
        {0.8, 10000, 15000, 25000, 0, 0},
        {0.3, 0, 10000, 0, 25000, 15000},
        {0.49999, 0, 1, 0, 25000, 24999.5},   // wiper-to-tap floored at 1 ohm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "e = " << c.e);
        YSetting s;
        s.eq[2] = c.e;
        aor::LinNet net = netY(stockParts(), s, FS);
        auto check = [&](const char* a, const char* b, double ohms) {
            const std::vector<double> g = resBetween(net, a, b);
            if (ohms == 0) {
                EXPECT_TRUE(g.empty()) << a << "-" << b;
            } else {
                ASSERT_EQ(g.size(), 1u) << a << "-" << b;
                EXPECT_NEAR(1 / g[0], ohms, 1e-6 * ohms) << a << "-" << b;
            }
        };
        check("w2", "0", c.w0);
        check("w2", "BB", c.wBB);
        // BA-w2 and BA-0 / 0-BB are shared with the other (flat) bands, so count
        // only this band's: the other four contribute one BA-w, w-0 each and 0-BB.
        const std::vector<double> ba0 = resBetween(net, "BA", "0");
        EXPECT_EQ(ba0.size(), c.ba0 ? 1u : 0u);
        check("BA", "w2", c.baW);
        EXPECT_EQ(resBetween(net, "0", "BB").size(), c.gBB ? 5u : 4u);
    }
}

TEST(Board, GainAndPhaseAt1kHzWithEverythingUp) {
    const std::complex<double> h = aor::responseAt(netY(stockParts(), YSetting(), FS), 1000, "o");
    EXPECT_NEAR(std::abs(h), 1.75, 0.01);
    EXPECT_NEAR(std::arg(h) * 180 / PI, -138, 1.0);
}

TEST(Board, EqBandsAtTheirEndStops) {
    const double label[5] = {60, 150, 320, 640, 1250};
    const YSetting flat;
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE(testing::Message() << "band " << b);
        YSetting boost, cut;
        boost.eq[b] = 0;
        cut.eq[b] = 1;
        // Peak of the boost relative to flat, searched on a fine log grid.
        double best = -1e9, fPeak = 0;
        for (double f = label[b] / 2; f < label[b] * 2; f *= 1.002) {
            const double d = gainDb(boost, f) - gainDb(flat, f);
            if (d > best) {
                best = d;
                fPeak = f;
            }
        }
        EXPECT_NEAR(best, 10, 0.5);
        EXPECT_NEAR(gainDb(boost, label[b]) - gainDb(flat, label[b]), 10, 0.5);
        EXPECT_NEAR(gainDb(cut, fPeak) - gainDb(flat, fPeak), -10, 1.0);
        if (b == 0) EXPECT_NEAR(fPeak, 47, 1.5);   // the lowest band peaks below its label
        else EXPECT_NEAR(fPeak / label[b], 1.0, 0.03);
    }
}

// The trapezoidal rule maps the analog response at fa = fs/pi * tan(pi f/fs) onto the
// digital frequency f, so the compiled system's steady-state sine response must match
// the AC analysis there: a check of buildY against netY through a second method.
TEST(Board, TimeDomainRunMatchesAcAnalysisAtWarpedFrequency) {
    YSetting s;
    s.treble = 0.4;
    s.bass = 0.6;
    s.middle = 0.3;
    s.volume = 0.5;
    s.eq[1] = 0.1;
    s.eq[3] = 0.9;
    for (double f : {150.0, 1000.0}) {
        aor::LinRunner run;
        run.set(buildY(stockParts(), s, FS), 1.0, false);
        const int settle = int(FS) * 3, periods = 40;
        const int len = int(std::lround(periods * FS / f));
        std::complex<double> acc = 0;
        for (int k = 0; k < settle + len; ++k) {
            const double ph = 2 * PI * f * k / FS;
            const double y = run.step(std::sin(ph));
            if (k >= settle) acc += y * std::complex<double>(std::sin(ph), std::cos(ph));
        }
        const std::complex<double> measured = acc * (2.0 / len);
        const double fa = FS / PI * std::tan(PI * f / FS);
        const std::complex<double> h = aor::responseAt(netY(stockParts(), s, FS), fa, "o");
        EXPECT_NEAR(std::abs(measured) / std::abs(h), 1.0, 2e-3) << f << " Hz";
        EXPECT_NEAR(std::arg(measured / h), 0.0, 2e-3) << f << " Hz";
    }
}

TEST(Board, AudioThreadCompileEqualsTheReference) {
    // Settings from the parameters a player sets: stock, service, the extremes of every
    // control under each pot taper, sliders on either side of centre (the slider
    // resistors change their end nodes there), both input jacks.
    std::vector<YSetting> settings;
    for (int taper = 0; taper <= 2; ++taper) {
        for (double pot : {0.0, 2.5, 5.0, 10.0}) {
            for (double eq : {-5.0, -0.01, 0.0, 0.01, 5.0}) {
                double p[k70::N_PARAMS] = {0,   pot,  pot,           10 - pot, pot, eq, -eq, eq,
                                           2.5, -2.5, double(taper), 0,        100, 0,  0,   0};
                p[k70::P_JACK] = pot > 4 ? 1 : 0;
                settings.push_back(settingFromParams(p));
            }
        }
    }
    settings.push_back(YSetting());   // service
    BoardCompiler fast;
    aor::LinSys s;
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const YSetting& set : settings) {
            const aor::LinSys ref = buildY(stockParts(), set, fs);
            ASSERT_TRUE(fast.build(stockParts(), set, fs, s));
            ASSERT_EQ(s.n, 32);
            auto near = [](double a, double b) {
                return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
            };
            int bad = 0;
            for (size_t i = 0; i < ref.Vh.size(); ++i) bad += !near(ref.Vh[i], s.Vh[i]);
            for (int i = 0; i < 32; ++i)
                bad += !near(ref.Vu[i], s.Vu[i]) + !near(ref.Yh[i], s.Yh[i]) + !near(ref.G2[i], s.G2[i]);
            bad += !near(ref.Yu, s.Yu);
            EXPECT_EQ(bad, 0) << "fs " << fs << " treble " << set.treble << " eq0 " << set.eq[0];
        }
    }
}

TEST(Board, EveryKernelRunsTheBoardAsThePortableOneDoes) {
    // The board's own system, with a crossfade to a second setting halfway: each
    // kernel the processor has against the portable one, sample by sample, within
    // 1e-12 of the output's scale.
    YSetting other;
    other.treble = 0.2;
    other.eq[1] = 0.1;
    for (aor::Kernel k : {aor::Kernel::Avx2Fma, aor::Kernel::Avx512}) {
        if (!aor::kernelSupported(k)) continue;
        aor::LinRunner ref, run;
        ref.useKernel(aor::Kernel::Portable);
        run.useKernel(k);
        ASSERT_EQ(run.kernel, k);
        ref.set(buildY(stockParts(), YSetting(), FS), 1.0, false);
        run.set(buildY(stockParts(), YSetting(), FS), 1.0, false);
        double worst = 0, scale = 0;
        for (int i = 0; i < 4000; ++i) {
            if (i == 2000) {
                ref.set(buildY(stockParts(), other, FS), 1.0, true);
                run.set(buildY(stockParts(), other, FS), 1.0, true);
            }
            const double u = 0.5 * std::sin(2 * PI * 110 * i / FS) + 0.2 * std::sin(2 * PI * 3100 * i / FS);
            const double a = ref.step(u), b = run.step(u);
            scale = std::max(scale, std::fabs(a));
            worst = std::max(worst, std::fabs(a - b));
        }
        EXPECT_LE(worst, 1e-12 * scale) << aor::kernelName(k);
        EXPECT_GT(scale, 0.1);
    }
}

TEST(Board, LowRankCrossfadeIsTheBlendOfTheTwoSystems) {
    // A glide step of the treble pot, and of the treble pot with the top slider (a
    // difference of eight factors, as many as the low-rank step takes), on the lifted
    // board at the board's rate for 48 kHz: the crossfade by the low-rank difference
    // against one that blends the two systems' full rows, through the fade and after.
    YSetting from;
    from.treble = from.bass = from.middle = from.volume = 0.5;
    for (int i = 0; i < 5; ++i) from.eq[i] = -0.2 + 0.1 * i;
    YSetting one = from;
    one.treble += 0.03;
    YSetting two = one;
    two.eq[4] += 0.03;
    const double fs = 2 * FS;
    auto u = [](int k) { return 0.5 * std::sin(PI * 55 * k / FS) + 0.2 * std::sin(PI * 3100 * k / FS); };
    for (const YSetting& to : {one, two}) {
        aor::LinRunner low, full;
        for (aor::LinRunner* r : {&low, &full}) {
            r->reserve(32);
            r->lifted = true;
            r->fadeLen = 512;
            r->set(buildY(stockParts(), from, fs), 1.0, false);
        }
        double worst = 0, scale = 0;
        for (int i = 0; i < 6000; i += 2) {
            if (i == 2000) {
                for (aor::LinRunner* r : {&low, &full}) r->set(buildY(stockParts(), to, fs), 1.0, true);
                EXPECT_GT(low.lowRank, 0);
                full.lowRank = 0;
            }
            double a[2], b[2];
            low.step2(u(i), u(i + 1), a);
            full.step2(u(i), u(i + 1), b);
            for (int k = 0; k < 2; ++k) {
                scale = std::max(scale, std::fabs(b[k]));
                worst = std::max(worst, std::fabs(a[k] - b[k]));
            }
        }
        EXPECT_LE(worst, 1e-8 * scale) << "rank " << low.lowRank;
        EXPECT_GT(scale, 0.1);
    }
}
