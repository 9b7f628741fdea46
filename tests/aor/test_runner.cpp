#include <gtest/gtest.h>

#include <cmath>

#include "aor/linrunner.h"

using aor::LinNet;
using aor::LinRunner;
using aor::LinSys;

namespace {

LinSys rcLowPass(double R, double C, double fs) {
    LinNet n;
    n.R("in", "o", R);
    n.C("o", "0", C, fs);
    return n.compile("o", {});
}

// Two capacitors, same structure, different values: equal state count.
LinSys ladder(double r1, double c1, double r2, double c2, double fs) {
    LinNet n;
    n.R("in", "a", r1);
    n.C("a", "0", c1, fs);
    n.R("a", "o", r2);
    n.C("o", "0", c2, fs);
    return n.compile("o", {});
}

}   // namespace

// Every runner test runs with each kernel the processor has.
class Runner : public ::testing::TestWithParam<aor::Kernel> {
protected:
    void SetUp() override {
        if (!aor::kernelSupported(GetParam()))
            GTEST_SKIP() << aor::kernelName(GetParam()) << ": not on this processor";
        aor::chooseDefaultKernel(GetParam());
    }
    void TearDown() override { aor::chooseDefaultKernel(aor::bestKernel()); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, Runner,
                         ::testing::Values(aor::Kernel::Portable, aor::Kernel::Avx2Fma, aor::Kernel::Avx512),
                         [](const ::testing::TestParamInfo<aor::Kernel>& i) {
                             return std::string(i.param == aor::Kernel::Portable  ? "Portable"
                                                : i.param == aor::Kernel::Avx2Fma ? "Avx2Fma"
                                                                                  : "Avx512");
                         });

TEST_P(Runner, EmptyRunnerOutputsZero) {
    LinRunner r;
    for (double u : {0.0, 1.0, -3.5, 1e6}) EXPECT_EQ(r.step(u), 0.0);
}

TEST_P(Runner, RcStepResponseFollowsTrapezoidalRecursion) {
    // Hand-written trapezoidal rule for C dv/dt = (u - v)/R:
    //   v[k] = v[k-1] + T/(2RC) * ((u[k] - v[k]) + (u[k-1] - v[k-1])).
    const double R = 1000, C = 1e-6, fs = 48000, T = 1 / fs, k = T / (2 * R * C);
    LinRunner r;
    r.set(rcLowPass(R, C, fs), 1.0, false);
    double v = 0, uPrev = 0;
    for (int i = 0; i < 2000; ++i) {
        const double u = 1.0;
        v = (v + k * (u + uPrev - v)) / (1 + k);
        uPrev = u;
        ASSERT_NEAR(r.step(u), v, 1e-12) << i;
    }
    EXPECT_NEAR(v, 1.0, 1e-9);
    EXPECT_NEAR(r.hist[0], 2 * C * fs * 1.0, 1e-6);
}

TEST_P(Runner, CrossfadeBlendsCoefficientsOverFadeLen) {
    const double fs = 48000;
    LinSys a = ladder(1000, 1e-6, 2200, 1e-7, fs);
    // A control move changes resistors only; the capacitors (and so G2) stay.
    LinSys b = ladder(470, 1e-6, 1000, 1e-7, fs);
    LinRunner r;
    r.reserve(2);   // room for the crossfade's low-rank difference
    r.set(a, 1.0, true);
    EXPECT_FALSE(r.fading);   // nothing to fade from
    EXPECT_EQ(r.fade, 1.0);
    for (int i = 0; i < 300; ++i) r.step(std::sin(i * 0.05));

    // Reference runners on the same state, one per system.
    LinRunner ra = r, rb = r;
    rb.set(b, 1.0, false);
    r.set(b, 1.0, true);
    EXPECT_TRUE(r.fading);
    EXPECT_GT(r.lowRank, 0);   // two resistors: the old rows as the new ones minus a difference
    for (int k = 0; k < 300; ++k) {
        const double u = std::cos(k * 0.03);
        const double h0 = r.hist[0], h1 = r.hist[1];
        ra.hist = r.hist;
        rb.hist = r.hist;
        const double ya = ra.step(u), yb = rb.step(u);
        const double y = r.step(u);
        const double f = k < 256 ? k / 256.0 : 1.0;
        ASSERT_NEAR(y, yb * f + ya * (1 - f), 1e-12) << k;
        // State update always uses the new system's G2 on the blended voltages.
        const double va = a.Vu[0] * u + a.Vh[0] * h0 + a.Vh[1] * h1;
        const double vb = b.Vu[0] * u + b.Vh[0] * h0 + b.Vh[1] * h1;
        ASSERT_NEAR(r.hist[0], b.G2[0] * (vb * f + va * (1 - f)) - h0, 1e-9) << k;
        if (k == 0) {
            // Still the old system (as the new rows minus the difference: to rounding).
            EXPECT_NEAR(y, ya, 1e-15);
        }
        if (k >= 255) {
            EXPECT_EQ(r.fade, 1.0);
        }
    }
}

TEST_P(Runner, StateCarriesOverOnEqualSizeAndResetsOnSizeChange) {
    const double fs = 44100;
    LinRunner r;
    r.set(ladder(1000, 1e-6, 2200, 1e-7, fs), 1.0, false);
    for (int i = 0; i < 100; ++i) r.step(1.0);
    auto h = r.hist;
    auto v = r.vcap;
    r.set(ladder(1500, 1e-6, 2000, 1e-7, fs), 1.0, false);
    EXPECT_EQ(r.hist, h);
    EXPECT_EQ(r.vcap, v);
    r.set(ladder(1500, 1e-6, 2000, 1e-7, fs), 1.0, true);
    EXPECT_TRUE(r.fading);
    r.set(rcLowPass(1000, 1e-6, fs), 1.0, true);
    EXPECT_FALSE(r.fading);
    EXPECT_EQ(r.hist, aor::LineVec(1, 0.0));
    EXPECT_EQ(r.vcap, std::vector<double>(1, 0.0));
}

TEST_P(Runner, RebaseKeepsCapacitorVoltageAndCurrentContinuous) {
    // Drive an RC to a non-trivial state, change C, rebase: the capacitor's voltage
    // and current recovered from the state (i = h - gc*v) must be the same as before.
    const double fs = 48000, R = 1000;
    LinRunner r;
    r.set(rcLowPass(R, 1e-6, fs), 1.0, false);
    for (int i = 0; i < 37; ++i) r.step(std::sin(i * 0.1) + 0.3);
    const double gcOld = r.sys.G2[0] / 2, v = r.vcap[0];
    const double iOld = r.hist[0] - gcOld * v;
    auto oldG2 = r.sys.G2;
    r.set(rcLowPass(R, 2.7e-6, fs), 1.0, false);
    r.rebase(oldG2);
    const double gcNew = r.sys.G2[0] / 2;
    EXPECT_NEAR(r.hist[0] - gcNew * r.vcap[0], iOld, 1e-12);
    EXPECT_EQ(r.vcap[0], v);

    // Wrong length: nothing happens; equal G2: only the fade flags change.
    auto before = r.hist;
    r.rebase({1.0, 2.0});
    EXPECT_EQ(r.hist, before);
    r.set(r.sys, 1.0, true);
    ASSERT_TRUE(r.fading);
    r.rebase(r.sys.G2);
    EXPECT_FALSE(r.fading);
    EXPECT_EQ(r.fade, 1.0);
    EXPECT_EQ(r.hist, before);
}

TEST_P(Runner, ResetClearsStateAndFade) {
    LinRunner r;
    r.set(ladder(1000, 1e-6, 2200, 1e-7, 48000), 1.0, false);
    for (int i = 0; i < 10; ++i) r.step(1.0);
    r.set(ladder(900, 1e-6, 2200, 1e-7, 48000), 1.0, true);
    r.reset();
    EXPECT_FALSE(r.fading);
    EXPECT_EQ(r.hist, aor::LineVec(2, 0.0));
    EXPECT_EQ(r.vcap, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.sys.n, 2);
}

TEST(Bilinear, FirstOrderLowPassClosedForm) {
    const double tau = 1e-3, fs = 44100;
    const double b[2] = {1, 0}, a[2] = {1, tau};
    double bz[2], az[2];
    aor::bilinear(b, a, 1, fs, bz, az);
    const double k = 2 * fs * tau;
    EXPECT_DOUBLE_EQ(bz[0], 1 / (1 + k));
    EXPECT_DOUBLE_EQ(bz[1], 1 / (1 + k));
    EXPECT_EQ(az[0], 1.0);
    EXPECT_DOUBLE_EQ(az[1], (1 - k) / (1 + k));
}
