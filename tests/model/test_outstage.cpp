// Fixed filters (bilinear design, run, clear), the power-amp clipper and the output
// stage's blends.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "model/outstage.h"
#include "model/chunk_map.h"

using namespace k70;
using cplx = std::complex<double>;

namespace {

const double PI = 3.141592653589793;

cplx analog(const Proto& p, double f) {
    const cplx s(0, 2 * PI * f);
    cplx n = 0, d = 0, sk = 1;
    for (int k = 0; k <= p.order; ++k, sk *= s) {
        n += p.num[k] * sk;
        d += p.den[k] * sk;
    }
    return n / d;
}

cplx digital(const Iir& f, double freq, double fs) {
    const cplx zi = std::exp(cplx(0, -2 * PI * freq / fs));   // z^-1
    cplx n = 0, d = 0, zk = 1;
    for (int k = 0; k <= f.order; ++k, zk *= zi) {
        n += f.b[k] * zk;
        d += f.a[k] * zk;
    }
    return n / d;
}

// Speaker model from its physical parameters, in factored form.
cplx boxFactored(double f) {
    const double Td = 1 / (2 * PI * 34.2), Qd = 0.34, Tb = 1 / (2 * PI * 50), QL = 7;
    const double alpha = 4.3076923076923075;
    const cplx s(0, 2 * PI * f);
    const cplx den = (Td * Td * s * s + Td / Qd * s + 1.0) * (Tb * Tb * s * s + Tb / QL * s + 1.0) +
                     alpha * Tb * Tb * s * s;
    return Td * Td * Tb * Tb * s * s * s * s / den;
}

cplx speakerFactored(double f) {
    const double w = 2 * PI * f, w0 = 2 * PI * 4000, Q = 0.7, tau = 0.00033 / 6.15;
    const cplx s(0, w);
    return boxFactored(f) / (1.0 + s * tau) * (w0 * w0) / (s * s + s * w0 / Q + w0 * w0);
}

double db(cplx h) { return 20 * std::log10(std::abs(h)); }

}   // namespace

TEST(Filters, CoefficientsAt48k) {
    const double fs = 48000;
    struct Case {
        Iir f;
        std::vector<double> b, a;
        double tol;
    };
    const Case cases[] = {
        {design(coilLpProto(), fs),
         {0.16256938937351312, 0.16256938937351312},
         {1, -0.6748612212529738},
         1e-14},
        {design(ampHpProto(), fs),
         {0.9994084940257897, -0.9994084940257897},
         {1, -0.9988169880515794},
         1e-14},
        {design(boxHpProto(), fs),
         {0.99296, -3.97183, 5.95775, -3.97183, 0.99296},
         {1, -3.98584, 5.95767, -3.95783, 0.98600},
         6e-5},
        {design(coneLpProto(), fs), {0.047513, 0.095025, 0.047513}, {1, -1.29142, 0.48147}, 6e-6},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.f.order + 1, int(c.b.size()));
        for (size_t i = 0; i < c.b.size(); ++i) {
            EXPECT_NEAR(c.f.b[i], c.b[i], c.tol) << "order " << c.f.order << " b" << i;
            EXPECT_NEAR(c.f.a[i], c.a[i], c.tol) << "order " << c.f.order << " a" << i;
        }
    }
}

TEST(Filters, BoxPolynomialFromSpeakerParameters) {
    const Proto p = boxHpProto();
    const double want[5] = {1, 0.01414194401701212, 8.165862157705583e-5, 1.485283094480904e-7,
                            2.1942611091199713e-10};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(p.den[k], want[k]) << k;
    EXPECT_EQ(p.num[4], p.den[4]);
    // The multiplied-out prototype agrees with the factored physical model.
    for (double f : {5.0, 34.2, 50.0, 300.0}) {
        EXPECT_NEAR(std::abs(analog(p, f) / boxFactored(f) - 1.0), 0.0, 1e-12) << f;
    }
}

// The prototypes' coefficients are expressions of the physical figures (time constants,
// gains, 2 pi 4000, 0.33 mH / 6.15 ohm, 336 l / 78 l) that give these doubles exactly.
TEST(Filters, PrototypeCoefficientsFromTheirFigures) {
    struct Case {
        Proto p;
        std::vector<double> num, den;
    };
    const Case cases[] = {
        {ampEqProto(), {19, 1.9899999999999998}, {1, 0.01}},
        {ampHpProto(), {0, 0.0176}, {1, 0.0176}},
        {coilLpProto(), {1, 0}, {1, 5.365853658536585e-5}},
        {coneLpProto(), {631654681.6697189, 0, 0}, {631654681.6697189, 35903.916041026205, 1}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.p.order + 1, int(c.num.size()));
        for (size_t k = 0; k < c.num.size(); ++k) {
            EXPECT_EQ(c.p.num[k], c.num[k]) << "order " << c.p.order << " num" << k;
            EXPECT_EQ(c.p.den[k], c.den[k]) << "order " << c.p.order << " den" << k;
        }
    }
    // The amplifier's s coefficient is its high-frequency gain 199 times the pole's 10 ms,
    // to within one unit in the last place (it is the double just below 1.99).
    EXPECT_NEAR(ampEqProto().num[1], 199 * 0.01, 2.3e-16);
    EXPECT_LT(ampEqProto().num[1], 1.99);
    EXPECT_EQ(speaker::TD, 0.004653653306780565);
    EXPECT_EQ(speaker::TB, 0.0031830988618379067);
    EXPECT_EQ(speaker::ALPHA, 4.3076923076923075);
    EXPECT_EQ(CLIP_LIMIT_V, 42.0);
}

// For any order, the bilinear design without prewarping satisfies
// Hd(e^{j 2 pi f/fs}) = Ha(j 2 pi fa) with fa = fs/pi * tan(pi f/fs).
TEST(Filters, BilinearDesignMatchesWarpedAnalogResponse) {
    const Proto protos[] = {ampEqProto(),
                            ampHpProto(),
                            boxHpProto(),
                            coilLpProto(),
                            coneLpProto(),
                            {0, {3}, {2}},
                            {3, {1, 2e-3, 0, 4e-10}, {1, 3e-3, 2e-6, 1e-9}}};
    for (double fs : {44100.0, 96000.0}) {
        for (const Proto& p : protos) {
            const Iir f = design(p, fs);
            EXPECT_EQ(f.order, p.order);
            EXPECT_EQ(f.a[0], 1.0);
            for (double freq : {10.0, 100.0, 1000.0, 10000.0}) {
                const double fa = fs / PI * std::tan(PI * freq / fs);
                const cplx want = analog(p, fa), got = digital(f, freq, fs);
                // Evaluating a high-pass of order n in powers of z^-1 near z = 1 cancels
                // terms of order 1 down to (w/fs)^n: allow for that rounding.
                const double cancel = 1e-14 / std::pow(2 * PI * freq / fs, p.order);
                EXPECT_NEAR(std::abs(got - want), 0.0, (1e-9 + cancel) * std::abs(want) + 1e-12)
                    << "order " << p.order << " fs " << fs << " f " << freq;
            }
        }
    }
}

TEST(Filters, RunIsTheDifferenceEquationAndClearZeroesState) {
    Iir f = design(boxHpProto(), 48000);
    // Direct form I: y[k] = sum b[i] x[k-i] - sum_{i>=1} a[i] y[k-i].
    std::vector<double> x(300), y(300);
    for (int k = 0; k < 300; ++k) x[k] = std::sin(0.05 * k * k) + (k == 3 ? 1.0 : 0.0);
    for (int k = 0; k < 300; ++k) {
        double acc = 0;
        for (int i = 0; i <= 4 && i <= k; ++i) acc += f.b[i] * x[k - i] - (i ? f.a[i] * y[k - i] : 0);
        y[k] = acc;
        // Both forms are exact in exact arithmetic; the poles near z = 1 amplify the
        // different rounding of the two forms.
        EXPECT_NEAR(f.run(x[k]), y[k], 1e-7) << k;
    }
    f.clear();
    for (double z : f.z) EXPECT_EQ(z, 0.0);
    EXPECT_EQ(f.run(0.0), 0.0);

    const Iir pass = design(Proto{0, {3}, {2}}, 48000);
    Iir p0 = pass;
    EXPECT_EQ(p0.run(0.7), 0.7);   // order 0 passes the input through
}

TEST(Filters, AnalogMagnitudesOfTheStageModels) {
    EXPECT_NEAR(std::abs(analog(ampEqProto(), 0)), 19, 1e-12);
    EXPECT_NEAR(std::abs(analog(ampEqProto(), 1000)), 199, 0.1);
    EXPECT_NEAR(std::abs(analog(ampHpProto(), 1 / (2 * PI * 0.0176))), std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(db(boxFactored(10)), -50, 1.0);
    EXPECT_NEAR(db(boxFactored(50)), -7.2, 0.1);
    EXPECT_NEAR(db(boxFactored(100)), 1.7, 0.1);
    EXPECT_NEAR(std::abs(speakerFactored(1000)), 0.9479718915774841, 1e-12);
    // The prototypes the code designs from give the same speaker chain.
    const cplx chain = analog(boxHpProto(), 1000) * analog(coilLpProto(), 1000) * analog(coneLpProto(), 1000);
    EXPECT_NEAR(std::abs(chain), 0.9479718915774841, 1e-12);
}

TEST(SoftClip, LinearTo38ThenTowards42) {
    EXPECT_EQ(softClip(38), 38);
    EXPECT_EQ(softClip(-38), -38);
    EXPECT_EQ(softClip(12.5), 12.5);
    EXPECT_NEAR(softClip(50), 38 + 4 * std::tanh(3.0), 1e-12);
    EXPECT_NEAR(softClip(50), 41.98, 0.005);
    EXPECT_NEAR(softClip(-100), -42, 1e-9);
    EXPECT_LT(softClip(1e300), 42.0 + 1e-12);
    // Slope 1 at the knee from both sides.
    EXPECT_NEAR((softClip(38 + 1e-6) - softClip(38 - 1e-6)) / 2e-6, 1.0, 1e-6);
}

// The magnitude-matched low-passes hold their prototypes' magnitude up to 20 kHz at the
// rates they run at (twice 44.1 and 48 kHz, and host rates from 88.2 kHz up), where the
// bilinear design loses decibels; the box's two sections multiply out to the bilinear
// image of its prototype, and stay precise at 768 kHz.
TEST(Filters, SpeakerFormsHoldTheirPrototypes) {
    for (double R : {88200.0, 96000.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(R);
        const Biquad coil = designCoil(R), cone = designCone(R);
        double worst = 0;
        for (double f = 20; f <= 20000; f *= 1.05) {
            const double want = std::abs(analog(coilLpProto(), f) * analog(coneLpProto(), f));
            const double got = std::abs(biquadResponse(coil, f, R) * biquadResponse(cone, f, R));
            worst = std::fmax(worst, std::fabs(20 * std::log10(got / want)));
        }
        EXPECT_LT(worst, 0.05);
        // The bilinear design of the same prototypes is off by more than a decibel at
        // 16 kHz at the lowest of these rates: the forms are what makes the difference.
        if (R < 90000) {
            const double fw = R / PI * std::tan(PI * 16000 / R);
            const double bil = std::abs(analog(coilLpProto(), fw) * analog(coneLpProto(), fw));
            const double ana = std::abs(analog(coilLpProto(), 16000) * analog(coneLpProto(), 16000));
            EXPECT_GT(std::fabs(20 * std::log10(bil / ana)), 1.0);
        }
        SvfHp box[2];
        designBox(R, box);
        for (double f : {10.0, 34.2, 50.0, 100.0, 1000.0}) {
            const double fw = R / PI * std::tan(PI * f / R);
            const cplx got = svfHpResponse(box[0], f, R) * svfHpResponse(box[1], f, R);
            EXPECT_NEAR(std::abs(got / analog(boxHpProto(), fw) - 1.0), 0.0, 1e-9) << f;
        }
    }
}

// The sections as they run: their impulse responses, transformed, give the responses
// the plot uses. At 768 kHz the box's lowest decade is the hard case (a direct form of
// its fourth-order polynomial loses it to rounding).
TEST(Filters, SectionsRunTheirResponses) {
    struct Case {
        double R, f;
    };
    for (const Case c : {Case{768000, 20}, Case{768000, 40}, Case{96000, 30}, Case{96000, 5000}}) {
        SvfHp box[2];
        designBox(c.R, box);
        Biquad coil = designCoil(c.R), cone = designCone(c.R);
        const int n = int(c.R * 2.0);   // two seconds: the box's tail has died away
        cplx h = 0.0;
        for (int k = 0; k < n; ++k) {
            const double y = cone.run(coil.run(box[1].run(box[0].run(k == 0 ? 1.0 : 0.0))));
            h += y * std::polar(1.0, -2 * PI * c.f * k / c.R);
        }
        const cplx want = svfHpResponse(box[0], c.f, c.R) * svfHpResponse(box[1], c.f, c.R) *
                          biquadResponse(coil, c.f, c.R) * biquadResponse(cone, c.f, c.R);
        EXPECT_NEAR(std::abs(h / want - 1.0), 0.0, 1e-6) << c.R << " " << c.f;
    }
}

namespace {

struct AmpEqSteps {
    Iir f;
    void set(const double* s) { f.z[0] = s[0]; }
    void get(double* s) const { s[0] = f.z[0]; }
    double step(double x) { return f.runN<1>(x); }
};

// A signal through a filter step by step and through its chunk map (and through
// `advance` for the first `head` states), from the states the signal leaves behind:
// the largest differences of output and states, and the output's level.
template <class F>
void compareChunks(const F& filter, int states, int n, int head, double R, double* worst, double* level,
                   double* worstState) {
    ChunkMap map;
    map.design(filter, states, n);
    F steps = filter;
    double s[8] = {}, h[8] = {};
    *worst = *level = *worstState = 0;
    for (int c = 0; c < 4000; ++c) {
        double x[16], y[16];
        for (int k = 0; k < n; ++k) {
            const double t = double(c * n + k) / R;
            x[k] = std::sin(2 * PI * 45 * t) + 0.3 * std::sin(2 * PI * 3100 * t) + (k == 3 ? 0.2 : 0.0);
        }
        map.run(s, x, y);
        map.advance(h, head, x);
        for (int k = 0; k < n; ++k) {
            const double want = steps.step(x[k]);
            *worst = std::fmax(*worst, std::fabs(y[k] - want));
            *level = std::fmax(*level, std::fabs(want));
        }
        double want[8];
        steps.get(want);
        for (int i = 0; i < states; ++i) *worstState = std::fmax(*worstState, std::fabs(s[i] - want[i]));
        for (int i = 0; i < head; ++i) *worstState = std::fmax(*worstState, std::fabs(h[i] - want[i]));
    }
}

}   // namespace

// The chunk maps run what their filters run step by step, output and states, from the
// states a signal left behind: the speaker's sections (and their box alone, the head of
// the chain) and the amp's input filter. At twice 48 kHz (chunks of 16) and at 768 kHz
// (chunks of 8, where the box's poles lie closest to z = 1).
TEST(Filters, ChunkMapsRunTheirFilters) {
    for (const auto& [R, n] : {std::pair{96000.0, 16}, std::pair{768000.0, 8}}) {
        SCOPED_TRACE(R);
        Speaker sp;
        designBox(R, sp.box);
        sp.coil = designCoil(R);
        sp.cone = designCone(R);
        double worst, level, worstState;
        compareChunks(sp, Speaker::STATES, n, Speaker::BOX_STATES, R, &worst, &level, &worstState);
        EXPECT_GT(level, 0.1);
        EXPECT_LT(worst, 1e-12 * level);
        EXPECT_LT(worstState, 1e-11);
        compareChunks(AmpEqSteps{design(ampEqProto(), R)}, 1, n, 1, R, &worst, &level, &worstState);
        EXPECT_GT(level, 10.0);
        EXPECT_LT(worst, 1e-12 * level);
        EXPECT_LT(worstState, 1e-11 * level);
    }
}

namespace {

// The output stage at 48 kHz with the board at twice the rate (or at fs with the board
// at M fs), run on whole signals of G (a chunk at a time) with constant blends.
struct Stage {
    explicit Stage(double fs = 48000, int M = 2) : st(fs, M) {}
    OutStage st;
    double peak = 0;
    std::vector<double> run(const std::vector<double>& G, double L, double pa, double spk) {
        const int n = st.chunk();
        std::vector<double> e(G.size());
        std::vector<double> Ls(size_t(n), L), pas(size_t(n), pa), spks(size_t(n), spk);
        for (size_t k = 0; k + n <= G.size(); k += size_t(n))
            st.run(G.data() + k, Ls.data(), pas.data(), spks.data(), e.data() + k, peak);
        return e;
    }
};

const double RATE = 96000;   // the stage's rate

std::vector<double> signal(int n, double f = 220, double amp = 0.8) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) v[size_t(k)] = std::sin(2 * PI * f * k / RATE) * amp;
    return v;
}

}   // namespace

TEST(OutStage, AmpOffPassesBoardOutputAndNeverClips) {
    Stage st;
    st.peak = 3.0;
    const int D = st.st.delay();
    const std::vector<double> G = signal(4000);
    const std::vector<double> e = st.run(G, 1e4, 0.0, 0.0);
    // The board output itself, as late as the power amp's path.
    for (int k = 0; k < 4000; ++k) ASSERT_EQ(e[size_t(k)], k >= D ? G[size_t(k - D)] : 0.0) << k;
    EXPECT_EQ(st.peak, 3.0);
}

TEST(OutStage, AmpOnClipsNear42VoltsOverFortyEight) {
    Stage st;
    const int n = 96000, from = 72000;   // from: past the start-up transient
    const std::vector<double> G = signal(n);
    st.run(std::vector<double>(G.begin(), G.begin() + from), 5.0, 1.0, 0.0);
    st.peak = 0;
    std::vector<double> rest(G.begin() + from, G.end());
    const std::vector<double> e = st.run(rest, 5.0, 1.0, 0.0);
    // 0.8 * 5 V * 8.15 * 199 = 6490 V peak is far into the clipper, which then gives an
    // almost square wave of +-42 V; its fundamental is 4/pi * 42 V, through the output
    // high-pass (tau = 17.6 ms), over 48. Measured over 55 whole periods of 220 Hz.
    EXPECT_NEAR(st.peak, 0.8 * 5 * 8.15 * 199, 0.01 * 6490);
    const int len = 24000;
    double re = 0, im = 0;
    for (int k = 0; k < len; ++k) {
        re += e[size_t(k)] * std::cos(2 * PI * 220 * k / RATE);
        im += e[size_t(k)] * std::sin(2 * PI * 220 * k / RATE);
    }
    const double fund = 2 * std::hypot(re, im) / len;
    const double wt = 2 * PI * 220 * 0.0176, hp = wt / std::hypot(1.0, wt);
    EXPECT_NEAR(fund, 4 / PI * 42 * hp / 48, 0.005 * fund);
}

TEST(OutStage, PartialBlendsAreLinear) {
    // The amplifier's filters see the same signals whatever the blend (they run on V and
    // the clipped V), and so do the speaker's while its blend is above zero, so a blend is
    // the straight line between the unblended results.
    const std::vector<double> G = signal(6000);
    const int D = Stage().st.delay();
    for (double mix : {0.25, 0.6}) {
        Stage on, part, sOn, sPart, sOff;
        const std::vector<double> a1 = on.run(G, 0.05, 1.0, 0.0), ah = part.run(G, 0.05, mix, 0.0);
        const std::vector<double> s1 = sOn.run(G, 0.05, 0.0, 1.0), sh = sPart.run(G, 0.05, 0.0, mix),
                                  s0 = sOff.run(G, 0.05, 0.0, 0.0);
        for (int k = 0; k < 6000; ++k) {
            const double Gd = k >= D ? G[size_t(k - D)] : 0.0;
            ASSERT_NEAR(ah[size_t(k)], (a1[size_t(k)] - Gd) * mix + Gd, 1e-12) << k;
            ASSERT_NEAR(sh[size_t(k)], (s1[size_t(k)] - s0[size_t(k)]) * mix + s0[size_t(k)], 1e-12) << k;
        }
    }
}

TEST(OutStage, SpeakerSwitchedOnFindsItsBoxSettled) {
    // The box runs while the speaker is off, so switching it on plays what a speaker on
    // all along plays, once the coil's and the cone's low-passes (which start from rest,
    // and forget within a tenth of a millisecond) have caught up: 5 ms later, the same
    // to rounding. A box that sat still would ring on for a tenth of a second. With the
    // power amp off and on, since the box's input comes from a different path in each
    // (the board's delayed output, or the clipper's), while its state passes from the
    // box's own chunk map to the whole speaker's; at 96 kHz and at 768 kHz, where the
    // box's poles lie closest to z = 1.
    struct Case {
        double fs;
        int M;
    };
    for (const Case c : {Case{48000, 2}, Case{768000, 1}}) {
        const double R = c.fs * c.M;
        const int half = int(0.25 * R);
        std::vector<double> G(size_t(2 * half));
        for (size_t k = 0; k < G.size(); ++k)
            G[k] = 0.5 * std::sin(2 * PI * 40 * double(k) / R) + 0.3 * std::sin(2 * PI * 220 * double(k) / R);
        const std::vector<double> before(G.begin(), G.begin() + half), after(G.begin() + half, G.end());
        const size_t settle = size_t(0.005 * R);
        for (double pa : {0.0, 1.0}) {
            Stage switched(c.fs, c.M), always(c.fs, c.M);
            switched.run(before, 0.05, pa, 0.0);
            always.run(before, 0.05, pa, 1.0);
            const std::vector<double> s = switched.run(after, 0.05, pa, 1.0),
                                      a = always.run(after, 0.05, pa, 1.0);
            double worst = 0, level = 0;
            for (size_t k = settle; k < a.size(); ++k) {
                worst = std::max(worst, std::fabs(s[k] - a[k]));
                level = std::max(level, std::fabs(a[k]));
            }
            EXPECT_GT(level, 0.01) << pa;
            EXPECT_LT(worst, 1e-9 * level) << "power amp " << pa << " at " << R << " Hz";
        }
    }
}
