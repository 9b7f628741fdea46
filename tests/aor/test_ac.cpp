/*
 * Checks the small-signal frequency response of hand-built networks against results known
 * independently. Each net is built element by element and passed to responseAt with a frequency
 * and a node name, and the complex gain from node "in" comes back. The last test instead compiles
 * the net, runs it sample by sample and compares the measured amplitude with responseAt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>

#include "aor/ac.h"
#include "aor/linrunner.h"

using aor::LinNet;
using aor::responseAt;

TEST(Ac, RcLowPassMatchesClosedForm) {
    const double R = 1000, C = 1e-6, fs = 48000;
    LinNet n;
    n.R("in", "o", R);
    n.C("o", "0", C, fs);
    const double fc = 1 / (2 * M_PI * R * C);
    for (double f : {1e-3, 10.0, fc, 5000.0}) {
        // The expected value has no fs in it, so the rate given to C must cancel out of the
        // response. fc is about 159 Hz.
        const std::complex<double> want = 1.0 / std::complex<double>(1.0, 2 * M_PI * f * R * C);
        EXPECT_NEAR(std::abs(responseAt(n, f, "o") - want), 0.0, 1e-12) << f;
    }
    EXPECT_NEAR(std::abs(responseAt(n, fc, "o")), 1 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(std::abs(responseAt(n, 1e-3, "o")), 1.0, 1e-9);
}

TEST(Ac, InputNodeIsExactlyOne) {
    LinNet n;
    n.R("in", "o", 1000);
    n.C("o", "0", 1e-6, 48000);
    for (double f : {20.0, 1000.0, 20000.0}) EXPECT_EQ(responseAt(n, f, "in"), std::complex<double>(1, 0));
}

TEST(Ac, DividerAndTransistorAreFlat) {
    LinNet d;
    d.R("in", "o", 3300);
    d.R("o", "0", 1000);
    const double yu = d.compile("o", {}).Yu;
    const double gm = 0.05, RL = 2200;
    LinNet t;
    t.bjt("in", "o", "0", gm, 300);
    t.R("o", "0", RL);
    for (double f : {0.0, 50.0, 15000.0}) {
        EXPECT_NEAR(responseAt(d, f, "o").real(), yu, 1e-15);
        EXPECT_EQ(responseAt(d, f, "o").imag(), 0.0);
        // The grounded emitter gives -0.05 * 2200 = -110 at every frequency.
        EXPECT_NEAR(responseAt(t, f, "o").real(), -gm * RL, 1e-9);
    }
}

TEST(Ac, MissingNodesThrow) {
    LinNet n;
    n.R("a", "o", 1);
    EXPECT_THROW(responseAt(n, 100, "o"), std::out_of_range);
    LinNet m;
    m.R("in", "o", 1);
    m.R("o", "0", 1);
    // Ground gets no node index, so it cannot be an output even though this net uses it.
    EXPECT_THROW(responseAt(m, 100, "0"), std::out_of_range);
}

// The time-domain runner is the bilinear transform of the circuit: a sine at digital
// frequency f must come out with the analog gain at fs/pi * tan(pi f / fs). Neither
// side is used to derive the other: the amplitude is measured from the samples.
TEST(Ac, TimeDomainMatchesAcAtPrewarpedFrequency) {
    const double fs = 48000;
    LinNet n;
    n.R("in", "a", 2200);
    n.C("a", "0", 47e-9, fs);
    n.RC("a", "b", 1000, 1e-6, fs);
    n.R("b", "0", 47000);
    n.C("b", "c", 100e-12, fs);
    n.bjt("b", "c", "e", 0.04, 250);
    n.R("c", "0", 4700);
    n.R("e", "0", 470);
    n.C("e", "0", 10e-6, fs);
    n.RC("c", "o", 100, 220e-9, fs);
    n.R("o", "0", 10000);
    aor::LinRunner r;
    r.set(n.compile("o", {}), 1.0, false);
    for (double f : {100.0, 1000.0, 6000.0}) {
        r.reset();
        // fs / f is exactly 480, 48 and 8 samples, so N spans whole periods and the correlation's
        // term at twice the frequency sums to zero.
        const int period = int(std::lround(fs / f));
        const double w = 2 * M_PI * f / fs;
        // 2 s is about 40 of those time constants, so the start-up transient has decayed far below
        // the 1e-6 tolerance.
        const int settle = int(fs * 2.0);   // slowest time constant is about 50 ms
        for (int k = 0; k < settle; ++k) r.step(std::sin(w * k));
        std::complex<double> acc = 0;
        const int N = period * 20;
        for (int k = settle; k < settle + N; ++k) acc += r.step(std::sin(w * k)) * std::polar(1.0, -w * k);
        // Correlating a sine of amplitude A over N samples gives a magnitude of A * N / 2, hence
        // the factor 2 / N.
        const double amp = 2 * std::abs(acc) / N;
        // At 6000 Hz this is about 6329 Hz.
        const double fa = fs / M_PI * std::tan(M_PI * f / fs);
        const double want = std::abs(responseAt(n, fa, "o"));
        EXPECT_NEAR(amp / want, 1.0, 1e-6) << f;
    }
}
