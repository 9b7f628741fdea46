// Response curves: the speaker's part against the analog driver-in-box model, the
// normalisation at 1 kHz, the curve's end at Nyquist, the service curve, the plot's
// vertical range and the rate-limited recompute policy. (That the curves are what the
// plug-in plays is measured through the plug-in itself: PlotIsWhatPlays.)
#include "model/param_ids.h"
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "gui/curves.h"
#include "gui/view.h"
#include "aor/ac.h"
#include "model/board.h"
#include "model/outstage.h"
#include "model/settings.h"

namespace {

const double PI = 3.141592653589793;

// The 15-inch driver in its vented box, analog, in closed form: driver resonance 34.2 Hz
// (Q 0.34), box tuning 50 Hz (losses Q 7), compliance ratio 4.3077; voice coil 0.33 mH
// against 6.15 ohm; cone roll-off 4 kHz, Q 0.7.
double speakerAnalog(double f) {
    const double w = 2 * PI * f, a = 1 / (2 * PI * 34.2), b = 1 / (2 * PI * 50.0), w0 = 2 * PI * 4000;
    const double t = 1 - (a * w) * (a * w), u = 1 - (b * w) * (b * w), p = a * w / 0.34, q = b * w / 7;
    const double d1 = std::hypot(t * u - p * q - 4.3076923076923075 * (b * w) * (b * w), u * p + t * q);
    const double d2 = std::hypot(1.0, w * 0.00033 / 6.15);
    const double d3 = std::hypot(w0 * w0 - w * w, w * w0 / 0.7);
    return (a * b) * (a * b) * w * w * w * w / d1 / d2 * (w0 * w0) / d3;
}

// The speaker relative to 1 kHz, analog.
double spDb(double f) { return 20.0 * std::log10(speakerAnalog(f) / speakerAnalog(1000)); }

// Curve value at 1 kHz, interpolated in log frequency between grid points 67 and 68.
double at1k(const std::vector<double>& v) {
    const double x = 119.0 * std::log(50.0) / std::log(1000.0);   // 67.39
    return v[67] + (x - 67.0) * (v[68] - v[67]);
}

k70::YSetting someSetting() {
    k70::YSetting s;
    s.treble = 0.3;
    s.bass = 0.8;
    s.middle = 0.1;
    s.volume = 0.15;
    s.eq[0] = 0.1;
    s.eq[3] = 0.9;
    return s;
}

}   // namespace

TEST(ViewCurves, GridAndDbFloor) {
    EXPECT_DOUBLE_EQ(ygui::curveFreq(0), 20.0);
    EXPECT_NEAR(ygui::curveFreq(119), 20000.0, 1e-9);
    EXPECT_LT(ygui::curveFreq(67), 1000.0);
    EXPECT_GT(ygui::curveFreq(68), 1000.0);
    // The curve ends at Nyquist: every point from 40 kHz up, fewer below.
    EXPECT_EQ(ygui::curvePointsBelow(44100), 120);
    EXPECT_EQ(ygui::curvePointsBelow(40000.1), 120);
    EXPECT_EQ(ygui::curvePointsBelow(32000), 116);   // 15.85 kHz is the last below 16 kHz
    EXPECT_LT(ygui::curveFreq(115), 16000.0);
    EXPECT_GT(ygui::curveFreq(116), 16000.0);
    EXPECT_DOUBLE_EQ(ygui::relDb(0.0, 1.0), -240.0);   // exact zero response
    EXPECT_DOUBLE_EQ(ygui::relDb(0.0, 0.0), -240.0);   // undefined ratio
    EXPECT_NEAR(ygui::relDb(10.0, 1.0), 20.0, 1e-12);
}

TEST(ViewCurves, CurvesAreRelativeToOneKilohertz) {
    for (bool speaker : {false, true})
        for (double jack : {1.0, 0.2445320496623083}) {
            SCOPED_TRACE(testing::Message() << "speaker " << speaker << " jack " << jack);
            k70::YSetting s = someSetting();
            s.speaker = speaker;
            s.jack = jack;
            std::vector<double> cur(7, 99.0), svc;   // resized to 120 either way
            ygui::fillCurves(s, 48000, cur, svc);
            ASSERT_EQ(cur.size(), 120u);
            ASSERT_EQ(svc.size(), 120u);
            EXPECT_NEAR(at1k(cur), 0.0, 0.15);
            EXPECT_NEAR(at1k(svc), 0.0, 0.15);
            for (double v : cur) ASSERT_TRUE(std::isfinite(v));
        }
}

TEST(ViewCurves, SpeakerAddsItsOwnShape) {
    // The speaker multiplies both the response and the 1 kHz reference, so the
    // difference of two curves is the speaker's part relative to 1 kHz: the analog
    // model itself up to 20 kHz, which its filters hold at every rate (the box by its
    // bilinear image, whose warping is nothing at its low corners; the coil and the cone
    // magnitude-matched).
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        k70::YSetting s = someSetting();
        std::vector<double> off, on;
        ygui::responseCurve(s, fs, off);
        s.speaker = true;
        ygui::responseCurve(s, fs, on);
        for (int i = 0; i < 120; ++i)
            EXPECT_NEAR(on[size_t(i)] - off[size_t(i)], spDb(ygui::curveFreq(i)), 0.05) << fs << " " << i;
    }
    // Far below Nyquist that is the analog driver's published shape.
    const double fig[][2] = {{20, -28.3}, {50, -6.8}, {100, 2.2}};
    for (const auto& c : fig) EXPECT_NEAR(spDb(c[0]), c[1], 0.06) << c[0];
}

TEST(ViewCurves, ServiceCurveIgnoresTheControls) {
    k70::YSetting a = someSetting(), b;   // b: the service setting itself
    b.treble = b.bass = 0.5;
    b.eq[2] = 0.0;
    std::vector<double> curA, svcA, curB, svcB, svcRef;
    ygui::fillCurves(a, 48000, curA, svcA);
    ygui::fillCurves(b, 48000, curB, svcB);
    ygui::responseCurve(k70::YSetting{}, 48000, svcRef);
    for (int i = 0; i < 120; ++i) {
        EXPECT_NEAR(svcA[i], svcRef[i], 1e-9);
        EXPECT_NEAR(svcB[i], svcRef[i], 1e-9);
    }
    double maxDiff = 0;
    for (int i = 0; i < 120; ++i) maxDiff = std::fmax(maxDiff, std::fabs(curA[i] - svcA[i]));
    EXPECT_GT(maxDiff, 3.0);   // the turned-down controls do show in the current curve

    // Switching the speaker changes the service curve too (nothing stale is reused).
    a.speaker = true;
    k70::YSetting svcSpk;
    svcSpk.speaker = true;
    ygui::fillCurves(a, 48000, curA, svcA);
    ygui::responseCurve(svcSpk, 48000, svcRef);
    for (int i = 0; i < 120; ++i) EXPECT_NEAR(svcA[i], svcRef[i], 1e-9);
    EXPECT_NEAR(svcA[0] - svcB[0], -28.3, 0.06);

    // So does the power amp: its filters cut the lowest bass (gain 19 at DC, 199 in the band).
    a.powerAmp = true;
    svcSpk.powerAmp = true;
    ygui::fillCurves(a, 48000, curA, svcA);
    ygui::responseCurve(svcSpk, 48000, svcRef);
    for (int i = 0; i < 120; ++i) EXPECT_NEAR(svcA[i], svcRef[i], 1e-9);
    EXPECT_LT(svcA[0] - (svcB[0] - 28.3), -2.0);
}

TEST(ViewCurves, CurveIsTheSameAtEveryRateAndEndsAtNyquist) {
    // The board runs where its top octave is right and the speaker's filters hold their
    // magnitude: what plays at 44.1 kHz is what plays at 96 kHz, up to 20 kHz (before,
    // the bilinear image at 44.1 kHz fell more than 1 dB below at 20 kHz). A rate that is
    // not positive is taken as 48 kHz.
    k70::YSetting s = someSetting();
    s.treble = 1.0;
    std::vector<double> a, b, c, d, e;
    ygui::responseCurve(s, 44100, a);
    ygui::responseCurve(s, 96000, b);
    ygui::responseCurve(s, 0, c);
    ygui::responseCurve(s, 48000, d);
    ygui::responseCurve(s, 32000, e);
    s.speaker = true;
    std::vector<double> as, bs;
    ygui::responseCurve(s, 44100, as);
    ygui::responseCurve(s, 96000, bs);
    for (int i = 0; i < 120; ++i) {
        EXPECT_NEAR(a[size_t(i)], b[size_t(i)], i < 60 ? 0.02 : 0.1) << i;
        EXPECT_NEAR(as[size_t(i)], bs[size_t(i)], i < 60 ? 0.02 : 0.1) << i;
    }
    EXPECT_EQ(c, d);
    ASSERT_EQ(e.size(), size_t(ygui::curvePointsBelow(32000)));
    for (double v : e) EXPECT_TRUE(std::isfinite(v));
}

// The curves (what plays, computed from the digital system) against the analog circuit,
// computed without it: the board's netlist by small-signal analysis at each frequency
// itself and the stages' analog prototypes. At every rate from 44.1 to 768 kHz, for the
// stock, service and bright settings with either stage on or off, within half of each
// band's goal (0.1 dB to 5 kHz, 0.5 dB to 10 kHz, 1 dB to 16 kHz, 3 dB to 20 kHz, the two
// top bands below 0.46 fs).
TEST(ViewCurves, CurvesFollowTheAnalogCircuitAtEveryRate) {
    const double pots[3][4] = {
        {5, 5, 5, 5}, {10, 10, 10, 10}, {7, 10, 7, 2}};   // volume, treble, middle, bass
    const double edges[6] = {20, 100, 5000, 10000, 16000, 20000}, half[5] = {0.05, 0.05, 0.25, 0.5, 1.5};
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0, 768000.0})
        for (const auto& pt : pots)
            for (int pa = 0; pa < 2; ++pa)
                for (int spk = 0; spk < 2; ++spk) {
                    double v[k70::N_PARAMS] = {0, pt[0], pt[1], pt[2],      pt[3], 0,           0, 0,
                                               0, 0,     0,     double(pa), 100,   double(spk), 0, 0};
                    const k70::YSetting S = k70::settingFromParams(v);
                    const aor::LinNet net = k70::netY(k70::stockParts(), S, 48000);
                    auto analog = [&](double f) {
                        double h = std::abs(aor::responseAt(net, f, "o"));
                        if (pa)
                            h *= std::abs(k70::protoResponse(k70::ampEqProto(), f) *
                                          k70::protoResponse(k70::ampHpProto(), f));
                        if (spk)
                            h *= std::abs(k70::protoResponse(k70::boxHpProto(), f) *
                                          k70::protoResponse(k70::coilLpProto(), f) *
                                          k70::protoResponse(k70::coneLpProto(), f));
                        return h;
                    };
                    std::vector<double> cur;
                    ygui::responseCurve(S, fs, cur);
                    const double ref = analog(1000.0);
                    for (size_t i = 0; i < cur.size(); ++i) {
                        const double f = ygui::curveFreq(int(i));
                        const double d = std::fabs(cur[i] - 20 * std::log10(analog(f) / ref));
                        for (int b = 0; b < 5; ++b) {
                            const bool in = f >= edges[b] * (1 - 1e-9) && f <= edges[b + 1] * (1 + 1e-9) &&
                                            (b < 3 || f < 0.46 * fs);
                            if (!in) continue;
                            ASSERT_LE(d, half[b])
                                << fs << " Hz, pots " << pt[0] << " " << pt[1] << " " << pt[2] << " " << pt[3]
                                << ", amp " << pa << ", speaker " << spk << ", at " << f << " Hz";
                        }
                    }
                }
}

TEST(ViewCurves, PlotRange) {
    struct Case {
        std::vector<double> cur, svc;
        double lo, hi, step;
    } cases[] = {
        {{}, {}, -25, 15, 5},
        {{}, {-80}, -25, 15, 5},   // no current curve: the fixed range
        {{-5, 5}, {}, -25, 15, 5},
        {{22.4, -41}, {}, -45, 30, 10},          // span 75: 10 dB grid
        {{0}, {-30}, -35, 15, 5},                // the service curve widens the range
        {{0, NAN, 1.0 / 0.0}, {}, -25, 15, 5},   // non-finite values do not stretch it
        {{0, -109.6}, {-71}, -60, 15, 10},       // a curve falling away at Nyquist: floored
    };
    for (const Case& c : cases) {
        double lo, hi, step;
        ygui::plotRange(c.cur, c.svc, lo, hi, step);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(step, c.step);
    }
}

namespace {

struct ViewCurvePolicy : testing::Test {
    ygui::Gui g;
    double p[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 1, 100, 0, 0, 0};
    int calls = 0;
    void SetUp() override {
        g.curves = [this](std::vector<double>& c, std::vector<double>& s) {
            ++calls;
            c.assign(120, 1.0 * calls);
            s.assign(120, -1.0);
        };
    }
};

}   // namespace

TEST_F(ViewCurvePolicy, RateLimitAndPending) {
    // The first frame computes at once, even within 0.1 s of clock zero.
    EXPECT_TRUE(ygui::updateCurves(g, p, 0.05));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(g.curvePending);
    EXPECT_EQ(g.curCurve.size(), 120u);

    EXPECT_FALSE(ygui::updateCurves(g, p, 5.0));   // same key: nothing to do
    p[k70::P_TREBLE] = 6;
    EXPECT_TRUE(ygui::updateCurves(g, p, 10.0));   // old enough: at once
    p[k70::P_TREBLE] = 7;
    EXPECT_FALSE(ygui::updateCurves(g, p, 10.05));   // 50 ms later: put off
    EXPECT_TRUE(g.curvePending);
    EXPECT_FALSE(ygui::updateCurves(g, p, 10.1));   // exactly 0.1 s: still put off
    EXPECT_TRUE(g.curvePending);
    EXPECT_TRUE(ygui::updateCurves(g, p, 10.16));
    EXPECT_FALSE(g.curvePending);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(g.curCurve[0], 3.0);
    EXPECT_DOUBLE_EQ(g.curveTime, 10.16);

    // Back to an unchanged key clears a pending flag without computing.
    p[k70::P_MIDDLE] = 1;
    EXPECT_FALSE(ygui::updateCurves(g, p, 10.2));
    EXPECT_TRUE(g.curvePending);
    p[k70::P_MIDDLE] = 5;
    EXPECT_FALSE(ygui::updateCurves(g, p, 10.21));
    EXPECT_FALSE(g.curvePending);
    EXPECT_EQ(calls, 3);
}

TEST_F(ViewCurvePolicy, OnlyPlottedParametersCount) {
    ASSERT_TRUE(ygui::updateCurves(g, p, 100));
    double t = 100;
    for (int id : {12, 14, 15}) {   // level, output, reference
        p[id] += 1;
        EXPECT_FALSE(ygui::updateCurves(g, p, t += 1)) << "param " << id;
        EXPECT_FALSE(g.curvePending);
    }
    for (int id : {0, 1, 4, 5, 9, 10, 11, 13}) {   // ... and the power amp: its filters play
        p[id] += 1;
        EXPECT_TRUE(ygui::updateCurves(g, p, t += 1)) << "param " << id;
    }
    EXPECT_EQ(calls, 9);
}

TEST_F(ViewCurvePolicy, MissingOrFailingCallback) {
    g.curvePending = true;
    g.curves = nullptr;
    EXPECT_FALSE(ygui::updateCurves(g, p, 1));
    EXPECT_FALSE(g.curvePending);

    g.curCurve.assign(120, 5.0);
    g.curves = [](std::vector<double>&, std::vector<double>&) { throw std::out_of_range("map::at"); };
    EXPECT_NO_THROW(ygui::updateCurves(g, p, 2));
    EXPECT_TRUE(g.curCurve.empty());             // an empty plot rather than a stale one
    EXPECT_FALSE(ygui::updateCurves(g, p, 3));   // not retried until the key changes
}
