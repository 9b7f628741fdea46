// What the plug-in plays, measured through its .clap file: the power amp without
// aliasing and its reported latency, the automatic reference's glide, block sizes,
// channels, control moves, and the editor's plot against the measured response.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "experiments.h"
#include "gui/curves.h"
#include "model/param_ids.h"
#include "aor/ac.h"
#include "model/biquad.h"
#include "model/board.h"
#include "model/board_rate.h"
#include "model/settings.h"

namespace {

const std::string CLAP = K70_CLAP_PATH;
const double PI = 3.141592653589793;

}   // namespace

// Two rows of the alias table, held with margin below their goals (-70 and -85 dBc;
// before the clipper ran oversampled they measured about -21 and -33 dBc).
TEST(Sound, PowerAmpAliasRows) {
    struct Row {
        double fs, mv, f0, atMost;
    } rows[] = {{44100, 1000, 2999, -75}, {48000, 100, 5000, -95}};
    for (const Row& r : rows) {
        k70m::AliasRow a;
        std::string err;
        ASSERT_TRUE(k70m::aliasRow(CLAP, r.fs, r.mv, r.f0, &a, &err)) << err;
        EXPECT_LE(a.alias.dbc, r.atMost)
            << r.fs << " Hz, " << r.mv << " mV, f0 " << r.f0 << ": line at " << a.alias.freq << " Hz";
    }
}

// The reported latency is the output's delay: with the power amp off, steady tones
// across the band come out as the board's digital response (its netlist's at the warped
// frequency of the rate it runs at, times the top-octave correction and the jack)
// delayed by exactly the latency (the halfband stages are linear phase); one sample
// more or less would turn 15 kHz by 110 degrees. With the amp on (in its linear range)
// the output is the amp-off output through the amplifier's two filters, designed here
// from their analog prototypes, with no shift between the two.
TEST(Sound, ReportedLatencyIsTheOutputsDelay) {
    const double fs = 48000;
    uint32_t latency = 0;
    {
        auto p = clh::open_instance(CLAP, "", {}, nullptr);
        ASSERT_TRUE(p);
        ASSERT_TRUE(clh::activate(*p, fs, 1, 2000));
        latency = clh::latency(*p);
        ASSERT_GT(latency, 0u);
    }
    {
        k70m::Render r;
        r.fs = fs;
        r.params = {{k70::P_REFERENCE, 1.0}, {k70::P_LEVEL, 1.0}};
        const std::vector<double> f = {100.0, 1000.0, 5000.0, 10000.0, 15000.0};
        const size_t settle = 14400, n = 48000;
        std::vector<float> x(settle + n, 0.0f);
        for (size_t t = 0; t < f.size(); ++t)
            for (size_t k = 0; k < x.size(); ++k)
                x[k] += float(0.001 * std::sin(2 * PI * f[t] * double(k) / fs + 0.7 * double(t * t)));
        // Rendered without compensation: the output as the plug-in gives it.
        k70m::Output o;
        std::string err;
        ASSERT_TRUE(k70m::render(CLAP, r, x, nullptr, &o, &err)) << err;
        ASSERT_EQ(o.latency, latency);
        const std::vector<std::complex<double>> y = k70m::tones(o.left, fs, f, settle, n);
        const k70::YSetting S = k70::settingFromParams(
            std::vector<double>{0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}.data());
        const aor::LinNet net = k70::netY(k70::stockParts(), S, fs);
        const double R = k70::boardFactor(fs) * fs;
        const k70::Biquad corr = k70::boardCorrection(R);
        for (size_t t = 0; t < f.size(); ++t) {
            // render() already took the latency out: what is left is the board itself,
            // negated (the board runs in antiphase and the output is re-inverted).
            const double fw = R / PI * std::tan(PI * f[t] / R);
            const std::complex<double> want =
                -aor::responseAt(net, fw, "o") * k70::biquadResponse(corr, f[t], R) * S.jack;
            const std::complex<double> in = 0.001 * std::polar(1.0, 0.7 * double(t * t) - PI / 2);
            const std::complex<double> got = y[t] / in;
            EXPECT_NEAR(std::abs(got / want - 1.0), 0.0, 0.002)
                << f[t] << " Hz: " << got << " against " << want;
        }
    }

    k70m::Render r;
    r.fs = fs;
    r.params = {{k70::P_REFERENCE, 1.0}, {k70::P_LEVEL, 1.0}};
    std::vector<float> x(9600);
    for (size_t k = 0; k < x.size(); ++k) {
        double v = 0;
        for (int h = 1; h < 30; ++h) v += std::sin(2 * PI * 55.0 * h * double(k) / fs + h) / h;
        x[k] = float(0.2 * v);
    }
    k70m::Output off, on;
    std::string err;
    ASSERT_TRUE(k70m::render(CLAP, r, x, nullptr, &off, &err)) << err;
    r.params.push_back({k70::P_POWER_AMP, 1.0});
    ASSERT_TRUE(k70m::render(CLAP, r, x, nullptr, &on, &err)) << err;
    // First-order bilinear sections: (19 + 1.99 s) / (1 + 0.01 s), then 0.0176 s / (1 + 0.0176 s).
    auto section = [fs](double n0, double n1, double d0, double d1) {
        const double K = 2 * fs, a0 = d0 + d1 * K;
        return std::vector<double>{(n0 + n1 * K) / a0, (n0 - n1 * K) / a0, (d0 - d1 * K) / a0};
    };
    const std::vector<double> eq = section(19, 1.99, 1, 0.01), hp = section(0, 0.0176, 1, 0.0176);
    double xe = 0, ye = 0, xh = 0, yh = 0, worst = 0, peak = 0;
    const double gain = 0.001 * 8.15 / 48;   // 1 mV per full scale into the amp, out over 48
    for (size_t k = 0; k < x.size(); ++k) {
        const double u = off.left[k];
        const double e = eq[0] * u + eq[1] * xe - eq[2] * ye;
        xe = u;
        ye = e;
        const double h = hp[0] * e + hp[1] * xh - hp[2] * yh;
        xh = e;
        yh = h;
        if (k > 2000) {   // past the start, where the amp's path began from silence
            worst = std::fmax(worst, std::fabs(on.left[k] - gain * h));
            peak = std::fmax(peak, std::fabs(on.left[k]));
        }
    }
    EXPECT_GT(peak, 1e-3);
    EXPECT_LT(worst, 2e-3 * peak);
}

// A 110 Hz sine doubling three times (2 ms rises) with the power amp on: the input scale
// glides down, no jump and no burst above 5 kHz (before: a step 35 times the steady one
// and a burst 33 dB below the signal).
TEST(Sound, ReferenceGlideDoesNotClick) {
    for (double fs : {44100.0, 48000.0}) {
        k70m::GlideFigures g;
        std::string err;
        ASSERT_TRUE(k70m::glideFigures(CLAP, fs, {{k70::P_POWER_AMP, 1.0}}, &g, &err)) << err;
        for (int d = 0; d < 3; ++d) {
            EXPECT_LE(g.stepRatio[d], 2.5) << fs << " doubling " << d;
            EXPECT_LE(g.hfDb[d], -80.0) << fs << " doubling " << d;
        }
        EXPECT_LT(g.steadyHfDb, -140.0);
    }
}

// The same input with blocks of 1, 64, 512 and 4096 frames gives the same output, with
// the automatic reference growing inside blocks.
TEST(Sound, BlockSizeDoesNotMatter) {
    for (double ref : {0.0, 1.0})
        for (double pa : {0.0, 1.0})
            for (double spk : {0.0, 1.0}) {
                double db;
                std::string err;
                ASSERT_TRUE(k70m::blockSizeDb(
                    CLAP, 48000, {{k70::P_REFERENCE, ref}, {k70::P_POWER_AMP, pa}, {k70::P_SPEAKER, spk}},
                    &db, &err))
                    << err;
                EXPECT_LE(db, -120.0) << "reference " << ref << " amp " << pa << " speaker " << spk;
            }
}

// The same signal on both inputs comes out bit-identical on both outputs from the first
// sample, for every combination of the switches (the LOW jack once started the right
// channel 9.5 dB louder).
TEST(Sound, StereoChannelsAreIdenticalFromTheFirstSample) {
    for (int ref = 0; ref < 2; ++ref)
        for (int pa = 0; pa < 2; ++pa)
            for (int spk = 0; spk < 2; ++spk)
                for (int jack = 0; jack < 2; ++jack)
                    for (int taper = 0; taper < 3; ++taper) {
                        double d;
                        std::string err;
                        ASSERT_TRUE(k70m::channelDifference(CLAP, 48000,
                                                            {{k70::P_REFERENCE, double(ref)},
                                                             {k70::P_POWER_AMP, double(pa)},
                                                             {k70::P_SPEAKER, double(spk)},
                                                             {k70::P_JACK, double(jack)},
                                                             {k70::P_TAPER, double(taper)}},
                                                            &d, &err))
                            << err;
                        EXPECT_EQ(d, 0.0) << ref << pa << spk << jack << taper;
                    }
}

// Every control moved mid-signal keeps the energy above 5 kHz within 10 dB of the steady
// sound: each knob end to end, each switch, the output level, the power amp both ways.
TEST(Sound, ControlMovesDoNotClick) {
    struct Move {
        clap_id id;
        double from, to;
    };
    const Move moves[] = {{k70::P_VOLUME, 0, 10},   {k70::P_VOLUME, 10, 0},  {k70::P_TREBLE, 0, 10},
                          {k70::P_TREBLE, 10, 0},   {k70::P_MIDDLE, 0, 10},  {k70::P_BASS, 0, 10},
                          {k70::P_EQ60, -5, 5},     {k70::P_EQ150, -5, 5},   {k70::P_EQ320, -5, 5},
                          {k70::P_EQ640, -5, 5},    {k70::P_EQ1250, 5, -5},  {k70::P_LEVEL, 1, 5000},
                          {k70::P_OUTPUT, -36, 24}, {k70::P_OUTPUT, 0, -6},  {k70::P_JACK, 0, 1},
                          {k70::P_TAPER, 0, 2},     {k70::P_SPEAKER, 0, 1},  {k70::P_REFERENCE, 0, 1},
                          {k70::P_POWER_AMP, 0, 1}, {k70::P_POWER_AMP, 1, 0}};
    for (const Move& m : moves)
        for (double pa : {0.0, 1.0}) {
            if (m.id == k70::P_POWER_AMP && pa > 0) continue;
            double db;
            std::string err;
            ASSERT_TRUE(
                k70m::controlExcessDb(CLAP, 48000, {{k70::P_POWER_AMP, pa}}, m.id, m.from, m.to, &db, &err))
                << err;
            EXPECT_LE(db, 10.0) << "param " << m.id << " " << m.from << " -> " << m.to << ", amp " << pa;
        }
}

// What plays against the analog circuit (the board's netlist by small-signal analysis at
// each frequency itself, the stages' analog prototypes), steady sines through the .clap,
// for the stock, service and bright settings with both stages off and on: within half of
// each band's goal (0.1 dB from 20 Hz to 5 kHz, 0.5 dB to 10 kHz, 1 dB to 16 kHz, 3 dB to
// 20 kHz; the top two bands where they lie below 0.46 fs). Before the board ran where
// its top octave is right, 44.1 kHz played 7 dB too dull from 10 to 16 kHz, and at
// 768 kHz the speaker's lows were 5.7 dB off.
class PlaysTheAnalogCircuit : public testing::TestWithParam<double> {};

TEST_P(PlaysTheAnalogCircuit, InEveryBand) {
    const double fs = GetParam();
    const double half[k70m::N_ANALOG_BANDS] = {0.05, 0.05, 0.25, 0.5, 1.5};
    const k70m::Params tones[] = {k70m::stockTone(), k70m::serviceTone(), k70m::brightTone()};
    for (size_t t = 0; t < 3; ++t)
        for (int both = 0; both < 2; ++both) {
            k70m::Params p = tones[t];
            p.push_back({k70::P_POWER_AMP, double(both)});
            p.push_back({k70::P_SPEAKER, double(both)});
            k70m::AnalogMatch m;
            std::string err;
            ASSERT_TRUE(k70m::analogMatch(CLAP, fs, p, &m, &err)) << err;
            for (int b = 0; b < k70m::N_ANALOG_BANDS; ++b) {
                EXPECT_EQ(m.present[b], b < 3 || 0.46 * fs > k70m::ANALOG_BANDS[b]) << b;
                EXPECT_LE(m.worst[b], half[b]) << "tone " << t << (both ? " with" : " without")
                                               << " the stages, band from " << k70m::ANALOG_BANDS[b] << " Hz";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sound, PlaysTheAnalogCircuit,
                         testing::Values(44100.0, 48000.0, 96000.0, 192000.0, 768000.0),
                         [](const testing::TestParamInfo<double>& i) {
                             return std::to_string(int(i.param)) + "Hz";
                         });

// The editor's curves are what the plug-in plays: within 0.1 dB of the response measured
// with steady sines, at every grid point up to 0.95 Nyquist, for three tone settings with
// the speaker and the power amp off and on, at 44.1, 48 and 96 kHz.
class PlotIsWhatPlays : public testing::TestWithParam<double> {};

TEST_P(PlotIsWhatPlays, AtEveryGridPoint) {
    const double fs = GetParam();
    const k70m::Params tones[] = {k70m::stockTone(), k70m::serviceTone(), k70m::extremeTone()};
    for (size_t t = 0; t < 3; ++t)
        for (int pa = 0; pa < 2; ++pa)
            for (int spk = 0; spk < 2; ++spk) {
                k70m::Params p = tones[t];
                p.push_back({k70::P_POWER_AMP, double(pa)});
                p.push_back({k70::P_SPEAKER, double(spk)});
                std::vector<double> played, cur, svc;
                std::string err;
                ASSERT_TRUE(k70m::playedCurve(CLAP, fs, p, &played, &err)) << err;
                double v[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
                for (const auto& q : p) v[q.first] = q.second;
                ygui::fillCurves(k70::settingFromParams(v), fs, cur, svc);
                ASSERT_EQ(played.size(), 120u);   // 20 kHz lies below 0.95 Nyquist from 44.1 kHz up
                for (size_t i = 0; i < played.size(); ++i)
                    ASSERT_NEAR(cur[i], played[i], 0.1) << "tone " << t << " amp " << pa << " speaker " << spk
                                                        << ", at " << ygui::curveFreq(int(i)) << " Hz";
            }
}

INSTANTIATE_TEST_SUITE_P(Sound, PlotIsWhatPlays, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& i) {
                             return std::to_string(int(i.param)) + "Hz";
                         });
