// The power amp's clipper at eight times the rate: transparent below the clip point
// (flat and linear-phase, a whole number of samples late), the soft clipper's curve
// above it, the halfband designs it is built from, and a restart from remembered input
// that matches a clipper that never stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "model/halfband.h"
#include "model/outstage.h"
#include "model/paclip.h"

using namespace k70;

namespace {

const double PI = 3.141592653589793;

// Response of the clipper's path at f, from its response to a 1 V impulse (far below
// the clip point), with the reported latency taken out.
std::complex<double> pathResponse(const std::vector<double>& ir, double f, double fs, int latency) {
    std::complex<double> h = 0.0;
    for (size_t k = 0; k < ir.size(); ++k)
        h += ir[k] * std::polar(1.0, -2 * PI * f * (double(k) - latency) / fs);
    return h;
}

// A whole signal through the clipper, a chunk at a time (x's length a whole number of
// chunks).
std::vector<double> runAll(PaClipper& c, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t k = 0; k + c.chunk() <= x.size(); k += size_t(c.chunk())) c.run(x.data() + k, y.data() + k);
    return y;
}

}   // namespace

// Below the clip point the path is today's linear power amp, only later: magnitude
// within 0.1 dB up to 0.45 fs, phase within 2 degrees up to 5 kHz once the reported
// latency is taken out.
// From the host rate (three stages) and from twice it (two, the first pair being the
// board's), at several host rates.
TEST(PaClipper, TransparentBelowTheClipPoint) {
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (int M : {1, 2}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, from " << M << " fs");
            PaClipper c(fs, M);
            const double rate = M * fs;
            std::vector<double> x(size_t(4096 * M), 0.0);
            x[0] = 1.0;
            const std::vector<double> ir = runAll(c, x);
            double worstDb = 0, worstDeg = 0;
            for (double f = 5; f <= 0.45 * fs; f *= 1.01) {
                const std::complex<double> h = pathResponse(ir, f, rate, c.delay());
                worstDb = std::fmax(worstDb, std::fabs(20 * std::log10(std::abs(h))));
                if (f <= 5000) worstDeg = std::fmax(worstDeg, std::fabs(std::arg(h)) * 180 / PI);
            }
            EXPECT_LT(worstDb, 0.1);
            EXPECT_LT(worstDeg, 2.0);
            // What the plot uses for the path is this response.
            for (double f : {100.0, 5000.0, 0.4 * fs})
                EXPECT_NEAR(std::abs(pathResponse(ir, f, rate, c.delay())), c.response(f), 1e-9) << f;
            // The reported latency: the core's chunk, the first pair (the board's, when the
            // clipper starts at twice the rate: (2K + 1) / 2 host samples each way) and
            // the clipper's own delay, all in host samples.
            const FirstStage one = paFirstStage(fs);
            const int first = M == 2 ? one.up.K + one.down.K + 1 : 0;
            EXPECT_EQ(PaClipper::CHUNK + first + c.delay() / M, paLatency(fs));
            EXPECT_EQ(c.delay() % M, 0);
        }
}

// Above the clip point a slow sine comes out as the soft clipper makes it (38 V linear,
// then towards 42 V), late by the latency; the band-limited version of a 50 Hz wave
// differs from the curve only by its ripple far above 20 kHz.
TEST(PaClipper, SlowSineFollowsTheSoftClipper) {
    const double fs = 48000;
    for (double amp : {40.0, 60.0, 400.0}) {
        PaClipper c(fs, 2);
        const double rate = 2 * fs;
        const int D = c.delay();
        std::vector<double> x(size_t(19200 + 2 * D + 16));
        x.resize(x.size() / 16 * 16);
        for (size_t k = 0; k < x.size(); ++k) x[k] = amp * std::sin(2 * PI * 50 * double(k) / rate);
        const std::vector<double> y = runAll(c, x);
        double worst = 0, peak = 0;
        for (size_t k = size_t(9600 + D); k < y.size(); ++k) {
            worst = std::fmax(worst,
                              std::fabs(y[k] - softClip(amp * std::sin(2 * PI * 50 * double(k - D) / rate))));
            peak = std::fmax(peak, std::fabs(y[k]));
        }
        EXPECT_LT(worst, 0.01 * peak) << amp;
        EXPECT_NEAR(peak, softClip(amp), 0.02 * softClip(amp)) << amp;
    }
}

// The clipper's integral: v^2 / 2 up to 38 V, and a derivative that is the clipper.
TEST(PaClipper, IntegralOfTheSoftClipper) {
    EXPECT_EQ(softClipIntegral(10), 50);
    EXPECT_EQ(softClipIntegral(-38), 722);
    for (double v : {37.0, 38.5, 41.0, 60.0, 200.0, -45.0}) {
        const double h = 1e-4;
        EXPECT_NEAR((softClipIntegral(v + h) - softClipIntegral(v - h)) / (2 * h), softClip(v), 1e-6) << v;
    }
}

// The fast form the clipper runs on, lane by lane, against the closed form: below the
// knee, around it, across the table's segments (their edges included), where the table
// ends and far beyond, both signs, in every lane of a group of four.
TEST(PaClipper, FastIntegralIsTheClosedForm) {
    std::vector<double> v = {0.0,  1.0,  37.99, 38.0,  38.0 + 1e-9, 38.5,  41.0,
                             42.0, 60.0, 117.9, 118.0, 118.1,       500.0, 1e6};
    for (int seg = 0; seg <= 160; seg += 7) v.push_back(38.0 + 4.0 * seg / 8.0);   // segment edges
    for (int k = 0; k < 40; ++k) v.push_back(38.0 + 0.37 * k);
    const size_t base = v.size();
    for (size_t k = 0; k < base; ++k) v.push_back(-v[k]);
    // Every value in every lane: shifted by one each time.
    for (int shift = 0; shift < 4; ++shift) {
        std::vector<double> x(size_t(shift), 50.0);
        x.insert(x.end(), v.begin(), v.end());
        x.resize((x.size() + 3) / 4 * 4, 70.0);
        std::vector<double> F(x.size());
        clipIntegrals(x.data(), F.data(), int(x.size()));
        for (size_t k = 0; k < x.size(); ++k) {
            const double want = softClipIntegral(x[k]);
            ASSERT_NEAR(F[k], want, 1e-12 * std::fabs(want) + 1e-300) << x[k] << " in lane " << k % 4;
        }
    }
}

// The designed stopband holds, the passband is flat, DC passes at unity, and the
// response is symmetric about a quarter of the rate (h(f) + h(0.5 - f) = 1). The design
// is minimax: by the alternation theorem its passband error (zero at DC by design) swings
// between +E and -E at least K + 1 times, every swing reaching the same E; and it is
// shorter than a Kaiser window needs for the same stopband and transition (about
// (A - 7.95) / (14.36 width) + 1 taps).
TEST(Halfband, DesignHoldsItsStopbandWithEqualRipple) {
    struct Case {
        double width, atten;
    } cases[] = {{0.05, 90}, {0.0465, 100}, {0.225, 100}, {0.3625, 100}};
    for (const Case& c : cases) {
        const Halfband hb = designHalfband(c.width, c.atten);
        EXPECT_EQ(hb.h.size(), size_t(2 * hb.K + 2));
        EXPECT_EQ(hb.K, halfbandK(c.width, c.atten));
        double stop = 0, pass = 0;
        for (double f = 0; f <= 0.5; f += 1e-4) {
            const double H = halfbandResponse(hb, f);
            if (f >= 0.25 + c.width / 2) stop = std::fmax(stop, std::fabs(H));
            if (f <= 0.25 - c.width / 2) pass = std::fmax(pass, std::fabs(H - 1));
            EXPECT_NEAR(H + halfbandResponse(hb, 0.5 - f), 1.0, 1e-12);
        }
        EXPECT_LT(20 * std::log10(stop), -c.atten + 1) << c.width;
        EXPECT_LT(pass, std::pow(10, (-c.atten + 1) / 20)) << c.width;
        EXPECT_NEAR(halfbandResponse(hb, 0.0), 1.0, 1e-15) << c.width;
        // The passband error's local extremes on a fine grid, one per swing of sign.
        std::vector<double> swings;
        const double edge = 0.25 - c.width / 2;
        const int steps = 200000;
        for (int k = 1; k <= steps; ++k) {
            const double e = halfbandResponse(hb, edge * k / steps) - 1;
            if (swings.empty() || (e > 0) != (swings.back() > 0)) swings.push_back(e);
            else if (std::fabs(e) > std::fabs(swings.back())) swings.back() = e;
        }
        EXPECT_GE(int(swings.size()), hb.K + 1) << c.width;
        for (double e : swings) EXPECT_NEAR(std::fabs(e), pass, 0.02 * pass) << c.width;
        const double kaiserTaps = (c.atten - 7.95) / (14.36 * c.width) + 1;
        EXPECT_LT(4 * hb.K + 3, kaiserTaps) << c.width;
    }
    EXPECT_EQ(halfbandK(0.3625, 100, true) % 2, 0);
}

// The power amp switched on starts its clipper from the inputs it remembered while off,
// each chunk through the input filter from the state the filter had there (carried past
// them a chunk at a time): from then on it gives what an amp that had never stopped
// gives, to rounding.
TEST(PaPath, ComesOnAsThoughItHadRunAllAlong) {
    const double fs = 48000;
    for (int M : {1, 2}) {
        PaPath always(fs, M), switched(fs, M);
        const int n = always.chunk();
        // Volts at the amplifier's input: about 100 V after its gain of 199, into the clip.
        auto x = [&](int k) {
            return (70 * std::sin(2 * PI * 97 * k / (M * fs)) + 30 * std::sin(2 * PI * 1234 * k / (M * fs))) /
                   199;
        };
        double worst = 0, level = 0;
        for (int c = 0; c < 600; ++c) {
            double in[16], va[16], vb[16], a[16], b[16];
            for (int k = 0; k < n; ++k) in[k] = x(c * n + k);
            always.on(in, va, a);
            if (c < 377) {
                switched.off(in);
            } else {
                switched.on(in, vb, b);
                for (int k = 0; k < n; ++k) {
                    worst = std::max(worst, std::fabs(b[k] - a[k]));
                    level = std::max(level, std::fabs(a[k]));
                }
            }
            if (c == 376) {
                EXPECT_NEAR(switched.eq.z[0], always.eq.z[0], 1e-12 * std::fabs(always.eq.z[0])) << M;
            }
        }
        EXPECT_GT(level, 38.0) << M;           // clipping
        EXPECT_LT(worst, 1e-9 * level) << M;   // the clipper's means magnify rounding where steps are tiny
        // The delay line gives back what went in, delay() samples later.
        PaPath p(fs, M);
        for (int c = 0; c < 50; ++c) {
            double g[16];
            for (int k = 0; k < n; ++k) g[k] = c * n + k;
            p.delay(g, g);
            for (int k = 0; k < n; ++k) {
                const int i = c * n + k;
                ASSERT_EQ(g[k], i >= p.delay() ? i - p.delay() : 0.0) << i;
            }
        }
    }
}
