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

}   // namespace

// Below the clip point the path is today's linear power amp, only later: magnitude
// within 0.1 dB up to 0.45 fs, phase within 2 degrees up to 5 kHz once the reported
// latency is taken out.
TEST(PaClipper, TransparentBelowTheClipPoint) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        PaClipper c(fs);
        std::vector<double> ir(4096);
        for (size_t k = 0; k < ir.size(); ++k) ir[k] = c.run(k == 0 ? 1.0 : 0.0);
        double worstDb = 0, worstDeg = 0;
        for (double f = 5; f <= 0.45 * fs; f *= 1.01) {
            const std::complex<double> h = pathResponse(ir, f, fs, c.latency());
            worstDb = std::fmax(worstDb, std::fabs(20 * std::log10(std::abs(h))));
            if (f <= 5000) worstDeg = std::fmax(worstDeg, std::fabs(std::arg(h)) * 180 / PI);
        }
        EXPECT_LT(worstDb, 0.1) << fs;
        EXPECT_LT(worstDeg, 2.0) << fs;
        EXPECT_EQ(c.latency(), paLatency(fs));
        // What the plot uses for the path is this response.
        for (double f : {100.0, 5000.0, 0.4 * fs})
            EXPECT_NEAR(std::abs(pathResponse(ir, f, fs, c.latency())), c.response(f), 1e-9)
                << fs << " " << f;
    }
}

// Above the clip point a slow sine comes out as the soft clipper makes it (38 V linear,
// then towards 42 V), late by the latency; the band-limited version of a 50 Hz wave
// differs from the curve only by its ripple far above 20 kHz.
TEST(PaClipper, SlowSineFollowsTheSoftClipper) {
    const double fs = 48000;
    for (double amp : {40.0, 60.0, 400.0}) {
        PaClipper c(fs);
        const int D = c.latency();
        double worst = 0, peak = 0;
        for (int k = 0; k < 9600 + D; ++k) {
            const double y = c.run(amp * std::sin(2 * PI * 50 * k / fs));
            if (k >= 4800 + D) {
                worst = std::fmax(worst, std::fabs(y - softClip(amp * std::sin(2 * PI * 50 * (k - D) / fs))));
                peak = std::fmax(peak, std::fabs(y));
            }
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

// Halfbands from Kaiser's estimate: the designed stopband holds, the passband is flat,
// and the response is symmetric about a quarter of the rate (h(f) + h(0.5 - f) = 1).
TEST(Halfband, DesignMeetsItsSpecification) {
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
    }
    EXPECT_EQ(halfbandK(0.3625, 100, true) % 2, 0);
}

// The power amp switched on starts its clipper from the voltages it remembered while
// off: from then on it gives exactly what a clipper that had never stopped gives.
TEST(PaPath, ComesOnAsThoughItHadRunAllAlong) {
    const double fs = 48000;
    PaPath always(fs), switched(fs);
    auto v = [fs](int k) {
        return 70 * std::sin(2 * PI * 97 * k / fs) + 30 * std::sin(2 * PI * 1234 * k / fs);
    };
    for (int k = 0; k < 5000; ++k) {
        const double a = always.on(v(k));
        if (k < 3001) {
            switched.off(v(k));
        } else {
            ASSERT_EQ(switched.on(v(k)), a) << k;
        }
        always.delay(0.0);
    }
    // The delay line gives back what went in, latency samples later.
    PaPath p(fs);
    for (int k = 0; k < 500; ++k) ASSERT_EQ(p.delay(k), k >= p.latency() ? k - p.latency() : 0.0) << k;
}
