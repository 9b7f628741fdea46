// Eigenvalues and eigenvectors, the modal form, and the runner's other ways of stepping
// the same system: two samples at once (the lifted system), the modal form it switches
// to at rest, and crossfades by a low-rank difference.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "aor/eigen.h"
#include "aor/linrunner.h"
#include "aor/modal.h"

using aor::LinNet;
using aor::LinRunner;
using aor::LinSys;
using cd = std::complex<double>;

namespace {

// A ladder of RC sections with a resonance made of a transistor stage: enough states,
// real and complex modes, for the forms to differ from the dense step in every way.
// `scale` multiplies every other resistor: the system then differs in more factors;
// `cScale` every capacitor (new parts: the companion conductances change).
LinSys circuit(double rTop, double fs, double scale = 1.0, double cScale = 1.0) {
    LinNet n;
    n.R("in", "a", rTop);
    n.C("a", "0", 1e-6 * cScale, fs);
    n.R("a", "b", 2200 * scale);
    n.C("b", "0", 4.7e-8 * cScale, fs);
    n.R("b", "c", 10000 * scale);
    n.C("c", "0", 1e-8 * cScale, fs);
    n.C("b", "d", 2.2e-7 * cScale, fs);
    n.R("d", "0", 4700 * scale);
    n.bjt("d", "0", "e", 0.04, 200);
    n.R("e", "0", 1000 * scale);
    n.C("e", "c", 1e-9 * cScale, fs);
    n.C("c", "o", 1e-6 * cScale, fs);
    n.R("o", "0", 100000 * scale);
    return n.compile("o", {});
}

double input(int k) { return std::sin(0.01 * k) + 0.3 * std::sin(0.37 * k) + (k % 97 == 0 ? 0.5 : 0.0); }

}   // namespace

// The roots of a polynomial with known roots, as the eigenvalues of its companion
// matrix: a real root, a close pair of real roots and a complex pair.
TEST(Eigen, CompanionRootsAndEigenvectors) {
    // (x - 0.5)(x - 0.999)(x - 0.99901)(x^2 - 1.2 x + 0.61): roots 0.5, 0.999, 0.99901,
    // 0.6 +- 0.5 j.
    const cd roots[5] = {0.5, 0.999, 0.99901, cd(0.6, 0.5), cd(0.6, -0.5)};
    std::vector<cd> c = {1.0};
    for (cd r : roots) {
        std::vector<cd> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i] += c[i];
            next[i + 1] -= r * c[i];
        }
        c = next;
    }
    const int n = 5;
    double a[25] = {};
    for (int j = 0; j < n; ++j) a[j] = -c[size_t(j) + 1].real();   // first row
    for (int i = 1; i < n; ++i) a[i * n + i - 1] = 1.0;
    aor::EigenWork w;
    w.reserve(n);
    double wr[5], wi[5];
    ASSERT_TRUE(aor::eigenvalues(a, n, w, wr, wi));
    for (cd r : roots) {
        double best = 1e9;
        for (int i = 0; i < n; ++i) best = std::fmin(best, std::abs(cd(wr[i], wi[i]) - r));
        EXPECT_LT(best, 1e-9) << r;
    }
    // A pair lies in adjacent entries, positive imaginary part first.
    for (int i = 0; i < n; ++i)
        if (wi[i] > 0) {
            ASSERT_LT(i + 1, n);
            EXPECT_EQ(wi[i + 1], -wi[i]);
        }
    // Every eigenvector solves A v = lambda v, a real eigenvalue's exactly real.
    for (int i = 0; i < n; ++i) {
        if (wi[i] < 0) continue;
        cd v[5];
        ASSERT_TRUE(aor::eigenvector(cd(wr[i], wi[i]), w, v));
        double res = 0, norm = 0;
        for (int r = 0; r < n; ++r) {
            cd av = 0.0;
            for (int k = 0; k < n; ++k) av += a[r * n + k] * v[k];
            res = std::fmax(res, std::abs(av - cd(wr[i], wi[i]) * v[r]));
            norm += std::norm(v[r]);
            if (wi[i] == 0) {
                EXPECT_EQ(v[r].imag(), 0.0);
            }
        }
        EXPECT_NEAR(norm, 1.0, 1e-12);
        EXPECT_LT(res, 1e-9) << i;
    }
}

// The modal form runs the circuit as the dense step does, and its state converts both
// ways; its slices give what the whole build gives.
TEST(Modal, FormRunsTheDenseSystem) {
    for (double fs : {48000.0, 768000.0}) {
        const LinSys s = circuit(1000, fs);
        aor::ModalSys m, m2;
        aor::ModalWork w, w2;
        w.reserve(s.n);
        w2.reserve(s.n);
        aor::reserveModal(m, s.n);
        aor::reserveModal(m2, s.n);
        ASSERT_TRUE(aor::modalize(s, m, w)) << fs;
        EXPECT_EQ(m.nr + 2 * m.nc + m.nk + m.ns, s.n);
        aor::modalBegin(w2);
        int r, slices = 0;
        while ((r = aor::modalAdvance(s, m2, w2)) == 0) ++slices;
        ASSERT_EQ(r, 1);
        EXPECT_GT(slices, 3);
        EXPECT_EQ(m2.R2, m.R2);
        EXPECT_EQ(m2.T, m.T);

        LinRunner dense;
        dense.set(s, 1.0, false);
        std::vector<double> x(size_t(aor::modalStateSize(m)), 0.0), y = x;
        double worst = 0, peak = 0;
        for (int k = 0; k < 20000; ++k) {
            const double a = dense.step(input(k)), b = aor::modalStep(m, x.data(), y.data(), input(k));
            std::swap(x, y);
            worst = std::fmax(worst, std::fabs(a - b));
            peak = std::fmax(peak, std::fabs(a));
        }
        EXPECT_LT(worst, 1e-9 * peak) << fs;
        std::vector<double> h(size_t(s.n));
        aor::modalToDense(m, x.data(), h.data());
        for (int i = 0; i < s.n; ++i)
            EXPECT_NEAR(h[size_t(i)], dense.hist[size_t(i)], 1e-9 * (1 + std::fabs(dense.hist[size_t(i)])));
        std::vector<double> back(x.size());
        aor::modalFromDense(m, h.data(), back.data());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-9 * (1 + std::fabs(x[i])));
    }
}

// Two samples at once and the switch to the modal form at rest: the same output as a
// plain runner stepping sample by sample. Then a new system: back to the dense step, and
// a crossfade by the low-rank difference that gives what blending the full rows of the
// two lifted systems gives. (The lifted crossfade blends per pair of samples, and the
// square of blended rows is not the blend of squares, so during it the plain runner's
// per-sample crossfade takes a slightly different path.) With every kernel, for a
// change of one resistor and of all six (seven factors: more than a narrower vector's
// lanes hold).
TEST(Modal, RunnerFormsAgreeWithThePlainStep) {
    struct Change {
        double scale;
        int rankMin, rankMax;
    };
    for (const Change ch : {Change{1.0, 1, 4}, Change{1.3, 5, aor::LOW_RANK_LANES}})
        for (aor::Kernel k : {aor::Kernel::Portable, aor::Kernel::Avx2Fma, aor::Kernel::Avx512}) {
            if (!aor::kernelSupported(k)) continue;
            aor::chooseDefaultKernel(k);
            const double fs = 96000;
            LinRunner plain, lifted, full;
            for (LinRunner* r : {&lifted, &full}) {
                r->reserve(9);
                r->lifted = true;
                r->fadeLen = 512;
            }
            const LinSys a = circuit(1000, fs), b = circuit(1400, fs, ch.scale);
            plain.set(a, 1.0, false);
            for (LinRunner* r : {&lifted, &full}) {
                LinSys c = a;
                r->swapIn(c, 1.0, false);
            }
            double before = 0, after = 0, peak = 0;
            bool wasModal = false;
            for (int k = 0; k < 9000; k += 2) {
                if (k == 6000) {
                    for (LinRunner* r : {&lifted, &full}) {
                        LinSys c = b;
                        r->swapIn(c, 1.0, true);
                    }
                    EXPECT_FALSE(lifted.modalOn);
                    EXPECT_GE(lifted.lowRank, ch.rankMin);   // a few resistors: a difference of low rank
                    EXPECT_LE(lifted.lowRank, ch.rankMax);
                    full.lowRank = 0;   // this one blends the full rows
                }
                if (k > 1000 && k < 6000) wasModal |= lifted.settle();
                double y[2], z[2];
                lifted.step2(input(k), input(k + 1), y);
                full.step2(input(k), input(k + 1), z);
                const double p0 = plain.step(input(k)), p1 = plain.step(input(k + 1));
                peak = std::fmax(peak, std::fabs(p0));
                if (k < 6000)
                    before = std::fmax(before, std::fmax(std::fabs(y[0] - p0), std::fabs(y[1] - p1)));
                else after = std::fmax(after, std::fmax(std::fabs(y[0] - z[0]), std::fabs(y[1] - z[1])));
            }
            EXPECT_TRUE(wasModal) << aor::kernelName(k);
            EXPECT_LT(before, 1e-10 * peak) << aor::kernelName(k);
            EXPECT_LT(after, 1e-10 * peak) << aor::kernelName(k);
        }
    aor::chooseDefaultKernel(aor::bestKernel());
}

// Pairs of steps taken in runs (as a chunk with a smoothing step inside it is split) are
// the single pairs to the bit, dense and modal, whatever the runs' lengths: the state
// moves between two buffers, and a run of odd length must leave it where the next one
// looks.
TEST(Modal, RunsOfPairsAreThePairsOneByOne) {
    const LinSys sys = circuit(1000, 96000);
    LinRunner one, runs;
    for (LinRunner* r : {&one, &runs}) {
        r->reserve(9);
        r->lifted = true;
        LinSys c = sys;
        r->swapIn(c, 1.0, false);
    }
    const int lengths[] = {1, 3, 0, 2, 5, 8, 7};
    std::vector<double> u, y(16), z(16);
    int k = 0, run = 0;
    bool modal = false;
    while (k < 12000) {
        if (k > 2000 && !modal) {
            modal = one.settle();
            EXPECT_EQ(runs.settle(), modal);
        }
        const int n = lengths[run++ % 7];
        u.resize(size_t(2 * n) + 2);
        for (int i = 0; i < 2 * n; ++i) u[size_t(i)] = input(k + i);
        runs.steps2(u.data(), z.data(), n);
        for (int i = 0; i < n; ++i) {
            one.step2(u[size_t(2 * i)], u[size_t(2 * i + 1)], y.data() + 2 * i);
            ASSERT_EQ(z[size_t(2 * i)], y[size_t(2 * i)]) << k + 2 * i;
            ASSERT_EQ(z[size_t(2 * i + 1)], y[size_t(2 * i + 1)]) << k + 2 * i + 1;
        }
        k += 2 * n;
    }
    EXPECT_TRUE(modal);
    EXPECT_TRUE(runs.modalOn);
}

// A mode the input cannot reach (a slow RC node that a transistor reads into the output,
// its coupling from the input cut to 1e20 ohms) is left out of the modal form, which
// then runs as the dense step does. Charged through a 1 kilohm coupling first and then
// cut off, the node rings down on its own for seconds: the runner stays dense until the
// ring is down to rounding, and only then switches, so its output never leaves the
// dense step's.
TEST(Modal, SilentModesAreLeftOutOnceTheyHaveRungDown) {
    const double fs = 48000;
    auto withNode = [&](double coupling) {
        LinNet n;
        n.R("in", "a", 1000);
        n.C("a", "0", 1e-6, fs);
        n.R("a", "b", 2200);
        n.C("b", "0", 4.7e-8, fs);
        n.R("b", "o", 10000);
        n.C("o", "0", 1e-8, fs);
        n.R("o", "0", 100000);
        n.R("a", "y", coupling);
        n.C("y", "0", 1e-4, fs);   // 0.1 s with the 1 kilohm below
        n.R("y", "0", 1000);
        n.bjt("y", "o", "0", 1e-4, 200);
        return n.compile("o", {});
    };
    const LinSys charge = withNode(1000), cut = withNode(1e20);
    aor::ModalSys m;
    aor::ModalWork w;
    w.reserve(cut.n);
    aor::reserveModal(m, cut.n);
    ASSERT_TRUE(aor::modalize(cut, m, w));
    EXPECT_EQ(m.ns, 1);
    EXPECT_EQ(m.nr + 2 * m.nc + m.nk + m.ns, cut.n);
    EXPECT_EQ(aor::modalStateSize(m), aor::modalStateSize(m) / aor::MODAL_LANES * aor::MODAL_LANES);

    LinRunner dense, settling;
    for (LinRunner* r : {&dense, &settling}) {
        r->reserve(cut.n);
        LinSys c = charge;
        r->swapIn(c, 1.0, false);
    }
    const int cutAt = 4800;
    int modalFrom = -1;
    double worst = 0, peak = 0;
    for (int k = 0; k < 20 * 4800 * 2; ++k) {
        if (k == cutAt)
            for (LinRunner* r : {&dense, &settling}) {
                LinSys c = cut;
                r->swapIn(c, 1.0, false);
            }
        if (k > cutAt && k % 64 == 0 && settling.settle() && modalFrom < 0) modalFrom = k;
        const double a = dense.step(input(k)), b = settling.step(input(k));
        worst = std::fmax(worst, std::fabs(a - b));
        peak = std::fmax(peak, std::fabs(a));
    }
    // The node's share of the state falls by e in 0.1 s (4800 samples): from about the
    // signal's size to 1e-8 of it takes some 18 of those, and not much less.
    EXPECT_GT(modalFrom - cutAt, 12 * 4800);
    EXPECT_GT(modalFrom, 0);
    EXPECT_LT(worst, 1e-9 * peak);
}

// The chunk form: whole chunks of modal steps at once give what the steps give, with
// every kernel, lifted (chunks of 16) and plain (chunks of 8, and of an odd 7). Leaving
// the modal form right after a chunk steps its inner states out: a crossfade to a new
// system, and a change of parts without one (whose rebase needs the capacitor voltages
// of the chunk's last step), then play on as they do for a runner that never ran a
// chunk.
TEST(Modal, ChunksRunTheStepsAndLeaveAsTheyDo) {
    struct Case {
        bool lifted;
        int len;
    };
    for (aor::Kernel kern : {aor::Kernel::Portable, aor::Kernel::Avx2Fma, aor::Kernel::Avx512}) {
        if (!aor::kernelSupported(kern)) continue;
        aor::chooseDefaultKernel(kern);
        for (const Case cs : {Case{true, 16}, Case{false, 8}, Case{false, 7}})
            for (bool crossfade : {true, false}) {
                SCOPED_TRACE(testing::Message() << aor::kernelName(kern) << " len " << cs.len << " crossfade "
                                                << crossfade);
                const LinSys a = circuit(1000, 96000), b = circuit(1400, 96000, 1.2, crossfade ? 1.0 : 1.5);
                LinRunner steps, chunks;
                for (LinRunner* r : {&steps, &chunks}) {
                    r->lifted = cs.lifted;
                    r->fadeLen = 512;
                }
                chunks.chunkLen = cs.len;
                for (LinRunner* r : {&steps, &chunks}) {
                    r->reserve(a.n);
                    LinSys c = a;
                    r->swapIn(c, 1.0, false);
                }
                double u[16], y[16], z[16], worst = 0, peak = 0;
                int ran = 0;
                const int swapAt = 4000 / cs.len * cs.len;
                for (int k = 0; k < 8000; k += cs.len) {
                    if (k > 1000 && k < swapAt) {
                        steps.settle();
                        chunks.settle();
                    }
                    if (k == swapAt) {
                        ASSERT_TRUE(chunks.chunkOwed);   // the last chunk's inner states are still owed
                        const std::vector<double> g2 = steps.sys.G2;
                        for (LinRunner* r : {&steps, &chunks}) {
                            LinSys c = b;
                            r->swapIn(c, 1.0, crossfade);
                            if (!crossfade) r->rebase(g2);
                        }
                        EXPECT_FALSE(chunks.modalOn);
                        EXPECT_FALSE(chunks.chunkOn);
                    }
                    for (int i = 0; i < cs.len; ++i) u[i] = input(k + i);
                    if (chunks.runChunk(u, z)) ++ran;
                    else if (cs.lifted) chunks.steps2(u, z, cs.len / 2);
                    else
                        for (int i = 0; i < cs.len; ++i) z[i] = chunks.step(u[i]);
                    if (cs.lifted) steps.steps2(u, y, cs.len / 2);
                    else
                        for (int i = 0; i < cs.len; ++i) y[i] = steps.step(u[i]);
                    for (int i = 0; i < cs.len; ++i) {
                        worst = std::fmax(worst, std::fabs(y[i] - z[i]));
                        peak = std::fmax(peak, std::fabs(y[i]));
                    }
                }
                EXPECT_GT(ran, 50);
                EXPECT_GT(peak, 0.01);
                EXPECT_LT(worst, 1e-10 * peak);
            }
    }
    aor::chooseDefaultKernel(aor::bestKernel());
}

// The block form (a whole chunk per product while the system changes: 16 samples for a
// lifted runner, 8 for one at the host's rate) steps what the pair and single steps
// step: steady, across a swap without crossfade and the rebase of a change of parts right
// after a block (its capacitor voltages stepped out from the state before the block),
// and in and out of the modal form. A crossfade blends, with weights rising sample by
// sample, the outputs of the old and the new system each run on from the state of the
// swap (or of a pair or single step taken amid the blocks).
TEST(Modal, BlocksStepThePairsAndFadeSampleBySample) {
    struct Case {
        bool lifted;
        int len;
    };
    for (aor::Kernel kern : {aor::Kernel::Portable, aor::Kernel::Avx2Fma, aor::Kernel::Avx512})
        for (const Case cs : {Case{true, 16}, Case{false, 8}}) {
            if (!aor::kernelSupported(kern)) continue;
            aor::chooseDefaultKernel(kern);
            SCOPED_TRACE(testing::Message() << aor::kernelName(kern) << " block of " << cs.len);
            const LinSys a = circuit(1000, 96000), b = circuit(1400, 96000, 1.2, 1.5),
                         c = circuit(700, 96000, 0.8);
            LinRunner steps, blocks;
            for (LinRunner* r : {&steps, &blocks}) {
                r->lifted = cs.lifted;
                r->fadeLen = 512;
            }
            blocks.blockLen = cs.len;
            for (LinRunner* r : {&steps, &blocks}) {
                r->reserve(a.n);
                LinSys s = a;
                r->swapIn(s, 1.0, false);
            }
            // One block of the runner's kind of steps.
            const auto run = [&](LinRunner& r, const double* u, double* y) {
                if (cs.lifted) r.steps2(u, y, cs.len / 2);
                else if (&r == &blocks) r.steps(u, y, cs.len);
                else
                    for (int i = 0; i < cs.len; ++i) y[i] = r.step(u[i]);
            };
            double u[16], y[16], z[16], worst = 0, peak = 0;
            bool wasModal = false;
            for (int k = 0; k < 12000; k += cs.len) {
                if (k == 3008) {   // new parts, no crossfade
                    const std::vector<double> g2 = steps.sys.G2;
                    for (LinRunner* r : {&steps, &blocks}) {
                        LinSys s = b;
                        r->swapIn(s, 1.0, false);
                        r->rebase(g2);
                    }
                }
                if (k > 4000 && k < 8000) {
                    wasModal |= blocks.settle();
                    steps.settle();
                }
                if (k == 8000) {   // out of the modal form, without crossfade
                    for (LinRunner* r : {&steps, &blocks}) {
                        LinSys s = a;
                        r->swapIn(s, 1.0, false);
                    }
                    EXPECT_FALSE(blocks.modalOn);
                }
                for (int i = 0; i < cs.len; ++i) u[i] = input(k + i);
                run(steps, u, y);
                run(blocks, u, z);
                for (int i = 0; i < cs.len; ++i) {
                    worst = std::fmax(worst, std::fabs(y[i] - z[i]));
                    peak = std::fmax(peak, std::fabs(y[i]));
                }
            }
            EXPECT_TRUE(wasModal);
            EXPECT_GT(peak, 0.01);
            EXPECT_LT(worst, 1e-10 * peak);

            // The blocks' largest departure, over `samples` from input `at`, from the old
            // and the new system each stepped on by a plain runner from the blocks' state
            // now, their outputs blended with weights that rise from f0 by 1/512 per
            // sample (the new system alone once they reach 1).
            const auto fadeError = [&](const LinSys& from, const LinSys& to, int at, int samples, double f0) {
                LinRunner oldSys, newSys;
                oldSys.set(from, 1.0, false);
                newSys.set(to, 1.0, false);
                for (LinRunner* r : {&oldSys, &newSys}) r->hist.assign(blocks.hist.begin(), blocks.hist.end());
                double w = 0;
                for (int k = 0; k < samples; k += cs.len) {
                    for (int i = 0; i < cs.len; ++i) u[i] = input(at + k + i);
                    run(blocks, u, z);
                    for (int i = 0; i < cs.len; ++i) {
                        const double f = std::fmin(f0 + (k + i) / 512.0, 1.0);
                        const double yo = oldSys.step(u[i]), yn = newSys.step(u[i]);
                        w = std::fmax(w, std::fabs(z[i] - (f * yn + (1 - f) * yo)));
                    }
                }
                return w;
            };

            // A crossfade to c from the state of the swap; after it, the new system alone.
            LinSys s = c;
            blocks.swapIn(s, 1.0, true);
            ASSERT_TRUE(blocks.fading);
            EXPECT_LT(fadeError(a, c, 12000, 1024, 0.0), 1e-10 * peak);
            EXPECT_FALSE(blocks.fading && blocks.fade < 1.0);

            // Back to a, with a pair (or single) step amid the blocks: that step blends the
            // rows onto one state, and the blocks after it run both systems on from it,
            // again against two plain runners started there.
            s = a;
            blocks.swapIn(s, 1.0, true);
            for (int k = 0; k < 2 * cs.len; k += cs.len) {
                for (int i = 0; i < cs.len; ++i) u[i] = input(13024 + k + i);
                run(blocks, u, z);
            }
            if (cs.lifted) blocks.step2(0.3, -0.2, z);
            else z[0] = blocks.step(0.3);
            const double f0 = blocks.fade;
            ASSERT_GT(f0, 0.0);
            ASSERT_LT(f0, 1.0);
            EXPECT_LT(fadeError(c, a, 14000, 2 * cs.len, f0), 1e-10 * peak);
        }
    aor::chooseDefaultKernel(aor::bestKernel());
}
