// Per-sample stepping of a compiled circuit, with state carried across system swaps
// and a linear crossfade over fadeLen samples: of coefficients (never of state) for the
// single and pair steps, of the two systems' outputs for the block form. The arithmetic
// of a step is in kernels.cpp.
#include "aor/linrunner.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace aor {

namespace {

// The most factors a crossfade's difference may have to run as a low-rank correction
// (a pot changes one or two resistors, an equaliser slider two or three).
constexpr int LOW_RANK_MAX = LOW_RANK_LANES;

// Lays out sys for the step (see kernels.h): column j of colH holds Vh[0..n-1][j] and
// then Yh[j], in m rows; colU holds Vu and then Yu.
void layout(const LinSys& s, int m, LineVec& colH, LineVec& colU) {
    const int n = s.n;
    colH.assign(size_t(m) * n, 0.0);
    colU.assign(m, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) colH[size_t(j) * m + i] = s.Vh[size_t(i) * n + j];
        colH[size_t(j) * m + n] = s.Yh[j];
    }
    for (int i = 0; i < n; ++i) colU[i] = s.Vu[i];
    colU[n] = s.Yu;
}

}   // namespace

void LinRunner::set(LinSys s, double newNorm, bool crossfade) { swapIn(s, newNorm, crossfade); }

void LinRunner::swapIn(LinSys& s, double newNorm, bool crossfade) { swapIn(s, newNorm, crossfade, nullptr); }

void LinRunner::swapIn(LinSys& s, double newNorm, bool crossfade, const LinRunner* same) {
    // Leaving the modal form gives the dense state back. Without a crossfade a rebase may
    // follow (rebase), which needs the voltages of the last step under the system that
    // took it; a lifted step keeps only the state before its pair, so they are computed
    // now. A crossfade keeps the state as it is and needs none.
    if (modalOn) leaveModal();
    else if ((lifted || vcapOwed) && !crossfade && sys.n > 0 && hasSystem()) voltagesOfLastStep();
    building = false;
    modalBuilt = false;
    modalFailed = false;
    lowRank = 0;
    if (sys.n > 0 && crossfade) {
        std::swap(prev, sys);   // the old system runs on for the crossfade
        prevColH.swap(colH);
        prevColU.swap(colU);
        prevColH2.swap(colH2);
        prevColU0.swap(colU0);
        prevColU1.swap(colU1);
        prevColB.swap(colB);
        prevPairOwed = pairOwed;
        fading = true;
        fade = 0.0;
        normPrev = norm;
    } else {
        fading = false;
        fade = 1.0;
        normPrev = newNorm;
    }
    std::swap(sys, s);   // s takes the storage that is no longer needed
    norm = newNorm;
    if (size_t(sys.n) != hist.size()) {
        hist.assign(sys.n, 0.0);
        vcap.assign(sys.n, 0.0);
        lastH.assign(sys.n, 0.0);
    }
    if (fading && prev.n != sys.n) fading = false;
    if (blockLen > 0) {
        // The block form only; the pairs' (or single steps') layouts wait until a step
        // needs them.
        if (same && same->blockLen == blockLen && same->kernel == kernel && same->sys.n == sys.n &&
            same->rowsB == kernelRows(kernel, sys.n + blockLen - 1) && !same->colB.empty()) {
            rowsB = same->rowsB;
            colB.assign(same->colB.begin(), same->colB.end());
        } else {
            layoutBlockOf(sys, colB);
        }
        accB.resize(size_t(rowsB));
        accBPrev.resize(size_t(rowsB));
        if (fading) histPrev.assign(hist.begin(), hist.end());   // the old system's own state from now on
        pairOwed = true;
        return;
    }
    if (lifted) {
        layoutLifted();
        if (fading) {
            factorLifted();
        }
        return;
    }
    rowsM = kernelRows(kernel, sys.n);
    layout(sys, rowsM, colH, colU);
    acc.resize(kernelRows(kernel, sys.n));
    accPrev.resize(kernelRows(kernel, sys.n));
    if (fading) {
        factorPlain();
    }
}

void LinRunner::layoutLifted() { layoutLiftedOf(sys, colH2, colU0, colU1); }

void LinRunner::layoutLiftedOf(const LinSys& sy, LineVec& cH, LineVec& cU0, LineVec& cU1) {
    // A = diag(G2) Vh - I, B = G2 .* Vu, C = Yh, D = Yu; over a pair of samples the state
    // moves by A^2 h + A B u0 + B u1 and the outputs are C h + D u0 and
    // C A h + C B u0 + D u1. A is laid out as the kernel's columns, so that A^2 (a
    // product for each of A's columns) and A B are the kernel's products.
    const int n = sy.n;
    const int m = rowsM2 = kernelRows2(kernel, n);
    double* __restrict colA = liftA.data();
    for (int j = 0; j < n; ++j) {
        double* __restrict col = colA + size_t(j) * m;
        for (int i = 0; i < n; ++i) col[i] = sy.G2[i] * sy.Vh[size_t(i) * n + j];
        col[j] -= 1.0;
        for (int i = n; i < m; ++i) col[i] = 0.0;
    }
    cH.resize(size_t(m) * n);
    cU0.assign(m, 0.0);
    cU1.assign(m, 0.0);
    double* __restrict u1 = cU1.data();
    for (int i = 0; i < n; ++i) u1[i] = sy.G2[i] * sy.Vu[i];
    double* out = cH.data();
    for (int j = 0; j < n; ++j) {
        const StepArgs a{
            n, m, liftZero.data(), colA, nullptr, colA + size_t(j) * m, nullptr, out + size_t(j) * m};
        fns->product(a, 0.0);
        // The output rows: C, and C A (C times A's column j).
        double ca = 0.0;
        for (int k = 0; k < n; ++k) ca += sy.Yh[k] * colA[size_t(j) * m + k];
        out[size_t(j) * m + n] = sy.Yh[j];
        out[size_t(j) * m + n + 1] = ca;
    }
    {
        const StepArgs a{n, m, liftZero.data(), colA, nullptr, u1, nullptr, cU0.data()};
        fns->product(a, 0.0);   // A B
    }
    double cb = 0.0;
    for (int i = 0; i < n; ++i) cb += sy.Yh[i] * u1[i];
    cU0[n] = sy.Yu;
    cU0[n + 1] = cb;
    u1[n + 1] = sy.Yu;
    acc.resize(m);
}

void LinRunner::layoutBlockOf(const LinSys& sy, LineVec& cB) {
    // With A = diag(G2) Vh - I, B = G2 .* Vu, C = Yh, D = Yu, over a block of L samples
    // from the state h with inputs u_0 .. u_{L-1}:
    //   the state after it   A^L h + sum_k A^(L-1-k) B u_k,
    //   output j             C A^j h + sum_{k<j} C A^(j-1-k) B u_k + D u_j.
    // Column k (k < L) holds u_k's coefficients, column L + i those of h_i. A^L comes
    // from repeated squaring, the columns A^i B and the rows C A^i (as (A^T)^i C^T) from
    // repeated products, all of them the kernel's products over columns of rowsP rows.
    const int n = sy.n, L = blockLen;
    const int m = rowsB = kernelRows(kernel, n + L - 1);   // n + L rows, padded
    const int mp = rowsP = kernelRows(kernel, n);   // n rows, padded so that one block of the kernel holds them
    cB.assign(size_t(m) * size_t(L + n), 0.0);
    double* __restrict A = powA.data();
    double* __restrict AT = powAT.data();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < mp; ++i) {
            A[size_t(j) * mp + i] = i < n ? sy.G2[i] * sy.Vh[size_t(i) * n + j] - (i == j ? 1.0 : 0.0) : 0.0;
            AT[size_t(j) * mp + i] = i < n ? sy.G2[j] * sy.Vh[size_t(j) * n + i] - (i == j ? 1.0 : 0.0) : 0.0;
        }
    // out (mp rows) = X x, for x of n entries.
    const auto mul = [&](const double* X, const double* x, double* out) {
        const StepArgs a{n, mp, liftZero.data(), X, nullptr, const_cast<double*>(x), nullptr, out};
        fns->product(a, 0.0);
    };
    double* col = cB.data();
    // A^L into the state columns (their first mp rows; the output rows are written last).
    const double* P = A;
    double* buf[2] = {powS.data(), powT.data()};
    for (int len = 1, b = 0; len < L; len *= 2, b ^= 1) {
        const bool last = 2 * len == L;
        for (int j = 0; j < n; ++j)
            mul(P, P + size_t(j) * mp, last ? col + size_t(L + j) * m : buf[b] + size_t(j) * mp);
        P = buf[b];
    }
    // The input columns: B in column L - 1, A B in L - 2, ... A^(L-1) B in column 0.
    double* Bc = col + size_t(L - 1) * m;
    for (int i = 0; i < n; ++i) Bc[i] = sy.G2[i] * sy.Vu[i];
    for (int k = L - 2; k >= 0; --k) mul(A, col + size_t(k + 1) * m, col + size_t(k) * m);
    // The rows C A^i, i < L (in powS, mp entries each), and the numbers C A^i B.
    double* R = powS.data();
    for (int i = 0; i < mp; ++i) R[i] = i < n ? sy.Yh[i] : 0.0;
    for (int i = 1; i < L; ++i) mul(AT, R + size_t(i - 1) * mp, R + size_t(i) * mp);
    double* cb = zB.data();
    for (int i = 0; i < L; ++i) {
        double s = 0.0;
        for (int t = 0; t < n; ++t) s += R[size_t(i) * mp + t] * Bc[t];
        cb[i] = s;
    }
    for (int j = 0; j < L; ++j) {
        const int row = n + j;
        for (int t = 0; t < n; ++t) col[size_t(L + t) * m + row] = R[size_t(j) * mp + t];
        for (int k = 0; k < L; ++k) col[size_t(k) * m + row] = k < j ? cb[j - 1 - k] : k == j ? sy.Yu : 0.0;
    }
    for (int c = 0; c < L + n; ++c)
        for (int row = n + L; row < m; ++row) col[size_t(c) * m + row] = 0.0;
}

void LinRunner::ensurePairs() {
    // The pair (or single-step) layouts a block runner skipped, when such a step comes
    // after all (a run that is not whole blocks): of the system, of the old one while a
    // crossfade runs, and then the crossfade's factors.
    const bool prevOwed = fading && prevPairOwed;
    if (!pairOwed && !prevOwed) return;
    if (lifted) {
        if (prevOwed) layoutLiftedOf(prev, prevColH2, prevColU0, prevColU1);
        if (pairOwed) layoutLifted();
    } else {
        rowsM = kernelRows(kernel, sys.n);
        if (prevOwed) layout(prev, rowsM, prevColH, prevColU);
        if (pairOwed) layout(sys, rowsM, colH, colU);
        acc.resize(size_t(rowsM));
        accPrev.resize(size_t(rowsM));
    }
    prevPairOwed = prevPairOwed && !prevOwed;
    pairOwed = false;
    if (fading) lifted ? factorLifted() : factorPlain();
}

void LinRunner::steps(const double* u, double* y, int n) {
    if (!modalOn && blockLen > 0 && n % blockLen == 0 && hasSystem()) {
        for (int i = 0; i < n; i += blockLen) stepBlock(u + i, y + i);
        return;
    }
    for (int i = 0; i < n; ++i) y[i] = step(u[i]);
}

void LinRunner::stepBlock(const double* u, double* y) {
    const int n = sys.n, L = blockLen, m = rowsB;
    std::copy(hist.begin(), hist.end(), lastH.begin());
    std::copy(u, u + L, lastIn.begin());
    lastLen = L;
    vcapOwed = true;   // the voltages of the block's last step are computed when needed
    double* z = zB.data();   // the block's inputs, then the state
    std::copy(u, u + L, z);
    std::copy(hist.begin(), hist.end(), z + L);
    const double* s = accB.data();
    fns->product(StepArgs{L + n - 1, m, colB.data(), colB.data() + m, nullptr, z + 1, nullptr, accB.data()},
                 z[0]);
    if (fading && fade < 1.0) {
        // The old system runs on from its own state, which the crossfade started from the
        // same as the new one's, and the outputs blend with weights that rise sample by
        // sample: a crossfade of two continuous signals, smooth at every sample.
        // (Blending the two systems' rows onto one shared state, as a pair step does,
        // would need one weight for the whole block and then jump at its edges by the
        // systems' difference times their divergence over the block: a buzz.)
        double* zp = zB.data() + (L + n);
        std::copy(u, u + L, zp);
        std::copy(histPrev.begin(), histPrev.end(), zp + L);
        fns->product(
            StepArgs{L + n - 1, m, prevColB.data(), prevColB.data() + m, nullptr, zp + 1, nullptr, accBPrev.data()},
            zp[0]);
        const double* t = accBPrev.data();
        const double per = 1.0 / fadeLen;
        for (int j = 0; j < L; ++j) {
            const double f = std::min(j * per + fade, 1.0), d = 1.0 - f;
            y[j] = (s[n + j] * f + t[n + j] * d) / (f * norm + d * normPrev);
        }
        for (int i = 0; i < n; ++i) {
            hist[i] = s[i];
            histPrev[i] = t[i];
        }
        fade = std::min(L * per + fade, 1.0);
        return;
    }
    for (int i = 0; i < n; ++i) hist[i] = s[i];
    for (int j = 0; j < L; ++j) y[j] = s[n + j] / norm;
}

void LinRunner::oldFollowsShared() {
    // A pair or single step amid a block runner's crossfade blends both systems onto the
    // one state; the old system's own state, which the blocks run it from, goes on from
    // there too (as from the state of a swap), not from where the last block left it.
    if (blockLen > 0) std::copy(hist.begin(), hist.end(), histPrev.begin());
}

bool LinRunner::hasSystem() const {
    if (blockLen > 0) return !colB.empty();
    return lifted ? !colU0.empty() : !colU.empty();
}

void LinRunner::factorDifference(const double* newH, const double* oldH, const double* const* newU,
                                 const double* const* oldU, int nIn, int m) {
    // D = the new system's rows minus the old one's, p x p (p = n + nIn: the state
    // columns, then the input columns; rows: the states and the outputs), deflated one
    // rank at a time by its longest column: q = that column normalised, v = D^T q,
    // D -= q v^T, until every column is below the rounding bound. D is kept transposed
    // in the kernel's layout (row i of D as column i, m entries), so that v = D^T q is
    // the kernel's product.
    lowRank = 0;
    const int n = sys.n, p = n + nIn;
    if (size_t(p + 1) * m > lowWork.capacity() || size_t(LOW_RANK_MAX) * m > lowU.capacity() ||
        size_t(LOW_RANK_LANES) * p > lowV.capacity())
        return;
    lowWork.assign(size_t(p + 1) * m, 0.0);
    lowU.assign(size_t(LOW_RANK_MAX) * m, 0.0);
    lowV.assign(size_t(LOW_RANK_LANES) * p, 0.0);
    double* __restrict X = lowWork.data();
    double* __restrict v = X + size_t(p) * m;   // the factor being deflated, D^T q
    double big = 0.0;
    for (int j = 0; j < p; ++j) {
        const double* a = j < n ? newH + size_t(j) * m : newU[j - n];
        const double* b = j < n ? oldH + size_t(j) * m : oldU[j - n];
        for (int i = 0; i < p; ++i) {
            X[size_t(i) * m + j] = a[i] - b[i];
            big = std::max(big, std::fabs(a[i]));
        }
    }
    double* __restrict len = liftRow.data();   // squared column lengths of what remains of D
    // What remains below this is the two compiles' rounding, not a difference. The bound
    // is set against the largest entry, and the output rows' entries are orders of
    // magnitude smaller than the states': it sits just above rounding so that no true
    // factor of those rows falls below it (a hundred times coarser, whole factors were
    // cut, and with every control gliding the output strayed from the blend of the two
    // systems by some -60 dB).
    const double tol = 1e-14 * big * p;
    // The lengths are measured afresh after each deflation (in its pass): downdated ones
    // lose what remains to cancellation once it is some eight orders below the first
    // column, and a difference cut short there makes the crossfade start from a system
    // other than the one that was playing.
    for (int j = 0; j < m; ++j) len[j] = 0.0;
    for (int i = 0; i < p; ++i) {
        const double* __restrict x = X + size_t(i) * m;
        for (int j = 0; j < m; ++j) len[j] += x[j] * x[j];
    }
    for (int r = 0;; ++r) {
        int best = -1;
        double bestSq = tol * tol;
        for (int j = 0; j < p; ++j)
            if (len[j] > bestSq) {
                bestSq = len[j];
                best = j;
            }
        if (best < 0) {
            lowRank = r;
            return;
        }
        if (r == LOW_RANK_MAX) return;   // not of low rank: both products run
        double* __restrict q = lowU.data() + size_t(r) * m;
        const double inv = 1.0 / std::sqrt(bestSq);
        for (int i = 0; i < p; ++i) q[i] = X[size_t(i) * m + best] * inv;
        const StepArgs a{p, m, liftZero.data(), X, nullptr, q, nullptr, v};
        fns->product(a, 0.0);
        for (int j = 0; j < p; ++j) lowV[size_t(j) * LOW_RANK_LANES + r] = v[j];   // V^T, by lanes
        for (int j = 0; j < m; ++j) len[j] = 0.0;
        for (int i = 0; i < p; ++i) {
            double* __restrict x = X + size_t(i) * m;
            const double qi = q[i];
            for (int j = 0; j < m; ++j) {
                x[j] -= qi * v[j];
                len[j] += x[j] * x[j];
            }
        }
    }
}

void LinRunner::factorPlain() {
    const double* nu[1] = {colU.data()};
    const double* ou[1] = {prevColU.data()};
    factorDifference(colH.data(), prevColH.data(), nu, ou, 1, rowsM);
}

void LinRunner::factorLifted() {
    const double* nu[2] = {colU0.data(), colU1.data()};
    const double* ou[2] = {prevColU0.data(), prevColU1.data()};
    factorDifference(colH2.data(), prevColH2.data(), nu, ou, 2, rowsM2);
}

double LinRunner::stepLowRank(double u) {
    const StepArgs a{sys.n,         rowsM,       colU.data(), colH.data(),
                     sys.G2.data(), hist.data(), vcap.data(), acc.data()};
    const double f = fade, d = 1.0 - f;
    const double y = fns->fadeLowRank(a, u, lowU.data(), lowV.data(), lowRank, d);
    fade = std::min(1.0 / fadeLen + f, 1.0);
    return y / (f * norm + d * normPrev);
}

bool LinRunner::settle() {
    if (modalOn) {
        // One more slice once the modal form runs: its chunk form, with the outputs of
        // every mode; at a later call, once the unheard modes hold no more than their
        // share of the last chunk's input level allows (modal.h), the form that leaves
        // them out.
        if (chunkOn && !chunkHeard) {
            double level = 0.0;
            for (const double u : chunkU) level = std::max(level, std::fabs(u));
            if (unheardLevel(modal, xs.data()) <= UNHEARD_SHARE * modal.gain * level) {
                chunkIn = chunkArgs(modal, chunkForm, true);
                chunkHeard = true;
            }
        }
        if (!chunkOn && chunkLen > 0 && chunkLen <= MODAL_CHUNK_MAX && !(lifted && chunkLen % 2)) {
            buildChunk(modal, chunkLen, chunkForm);
            chunkIn = chunkArgs(modal, chunkForm, false);
            chunkHeard = false;
            chunkU.assign(size_t(chunkLen), 0.0);
            xsWork.assign(xs.size(), 0.0);
            chunkOn = true;
        }
        return true;
    }
    if (sys.n == 0 || !hasSystem() || (fading && fade < 1.0) || modalFailed)
        return false;
    if (!modalBuilt) {
        if (!building) {
            modalBegin(modalWork);
            building = true;
        }
        const int r = modalAdvance(sys, modal, modalWork);
        if (r == 0) return false;
        building = false;
        if (r < 0 || size_t(modalStateSize(modal)) > xs.capacity()) {
            modalFailed = true;
            return false;
        }
        modalBuilt = true;
    }
    // The modal form leaves out the modes the input cannot reach, which only decay: it
    // takes over once the dense state holds no more of them than rounding (a state
    // that still rings in one after a change waits for a later call).
    double most = 0.0;
    for (int i = 0; i < sys.n; ++i) most = std::max(most, std::fabs(hist[i]));
    if (modalLeftOut(modal, hist.data()) > SILENT_ENTRY * most) return false;
    const int k = modalStateSize(modal);
    xs.resize(k);
    xsPrev.assign(k, 0.0);
    modalFromDense(modal, hist.data(), xs.data());
    modalIn = modalArgs(modal);
    lastU = 0.0;
    fading = false;
    fade = 1.0;
    modalOn = true;
    return true;
}

void LinRunner::leaveModal() {
    // The dense state from the modal one, and the capacitor voltages of the last step
    // from the state before it (before the pair, for the lifted step) and the inputs.
    const int n = sys.n;
    if (chunkOwed) stepOutChunk();
    modalToDense(modal, xs.data(), hist.data());
    modalOn = false;
    chunkOn = false;
    if (lifted) {
        modalToDense(modal, xsPrev.data(), lastH.data());
        lastLen = 2;
        voltagesOfLastStep();
        return;
    }
    lowWork.resize(std::max(lowWork.size(), size_t(n)));
    double* hPrev = lowWork.data();
    modalToDense(modal, xsPrev.data(), hPrev);
    for (int i = 0; i < n; ++i) {
        double v = sys.Vu[i] * lastU;
        for (int j = 0; j < n; ++j) v += sys.Vh[size_t(i) * n + j] * hPrev[j];
        vcap[i] = v;
    }
    vcapOwed = false;
}

bool LinRunner::runChunk(const double* u, double* y) {
    if (!modalOn || !chunkOn) return false;
    const int n = chunkLen;
    fns->modalChunk(chunkIn, xs.data(), xsPrev.data(), u, y);
    xs.swap(xsPrev);   // the state after the chunk, and the one before it
    std::copy(u, u + n, chunkU.begin());
    chunkOwed = true;
    if (norm != 1.0)   // a division per sample (the board's runner has none to make)
        for (int k = 0; k < n; ++k) y[k] /= norm;
    lastU0 = n >= 2 ? u[n - 2] : lastU;
    lastU = u[n - 1];
    return true;
}

void LinRunner::stepOutChunk() {
    // The last chunk's steps again from the state before it, up to the state before its
    // last step (its last pair, lifted), which leaving the modal form needs in xsPrev.
    chunkOwed = false;
    const int n = chunkLen;
    double* a = xsPrev.data();
    double* b = xsWork.data();
    double y[2];
    if (lifted)
        for (int i = 0; i + 2 < n; i += 2) {
            fns->modal2(modalIn, a, b, chunkU[size_t(i)], chunkU[size_t(i) + 1], y);
            std::swap(a, b);
        }
    else
        for (int i = 0; i + 1 < n; ++i) {
            fns->modal(modalIn, a, b, chunkU[size_t(i)]);
            std::swap(a, b);
        }
    if (a != xsPrev.data()) xsPrev.swap(xsWork);
}

void LinRunner::reserve(int n) {
    size_t m = 0;
    for (Kernel k : {Kernel::Portable, Kernel::Avx2Fma, Kernel::Avx512})
        m = std::max(m, size_t(kernelRows(k, n)));
    for (LinSys* q : {&sys, &prev}) reserveSys(*q, n);
    colH.reserve(m * n);
    prevColH.reserve(m * n);
    colU.reserve(m);
    prevColU.reserve(m);
    acc.reserve(m);
    accPrev.reserve(m);
    hist.reserve(n);
    vcap.reserve(n);
    const size_t p = size_t(n) + 2;   // the columns of a difference: states and (lifted) two inputs
    m = std::max(m, size_t(kernelRows2(Kernel::Avx512, n)));
    for (LineVec* v : {&colH2, &prevColH2}) v->reserve(m * n);
    for (LineVec* v : {&colU0, &prevColU0, &colU1, &prevColU1}) v->reserve(m);
    liftA.assign(m * n, 0.0);
    liftRow.assign(m, 0.0);
    liftZero.assign(m, 0.0);
    lastH.reserve(n);
    acc.reserve(m);
    lowWork.reserve((p + 1) * m);
    lowU.reserve(LOW_RANK_MAX * m);
    lowV.reserve(LOW_RANK_LANES * p);
    reserveModal(modal, n);
    modalWork.reserve(n);
    xs.reserve(size_t(n) + 4 * MODAL_LANES);
    xsPrev.reserve(size_t(n) + 4 * MODAL_LANES);
    xsWork.reserve(size_t(n) + 4 * MODAL_LANES);
    if (blockLen > 0) {
        size_t mb = 0, mp = 0;
        for (Kernel k : {Kernel::Portable, Kernel::Avx2Fma, Kernel::Avx512}) {
            mb = std::max(mb, size_t(kernelRows(k, n + blockLen - 1)));
            mp = std::max(mp, size_t(kernelRows(k, n)));
        }
        const size_t cols = size_t(blockLen) + size_t(n);
        colB.reserve(mb * cols);
        prevColB.reserve(mb * cols);
        accB.reserve(mb);
        accBPrev.reserve(mb);
        zB.assign(2 * cols, 0.0);   // the new system's inputs and state, then the old one's
        histPrev.reserve(size_t(n));
        // The rows C A^i, blockLen of them, live in powS.
        const size_t pw = mp * size_t(std::max(n, blockLen));
        for (LineVec* v : {&powA, &powAT, &powS, &powT}) v->assign(pw, 0.0);
        lastIn.assign(size_t(blockLen), 0.0);
        liftZero.assign(std::max(liftZero.size(), mp), 0.0);
    }
    if (chunkLen > 0 && chunkLen <= MODAL_CHUNK_MAX) {
        reserveChunk(chunkForm, n, chunkLen);
        chunkU.reserve(size_t(chunkLen));
    }
}

void reserveSys(LinSys& s, int n) {
    s.Vh.reserve(size_t(n) * n);
    s.Vu.reserve(n);
    s.G2.reserve(n);
    s.Yh.reserve(n);
}

double LinRunner::step(double u) {
    if (modalOn) {
        const double y = fns->modal(modalIn, xs.data(), xsPrev.data(), u);
        xs.swap(xsPrev);
        chunkOwed = false;
        lastU = u;
        return y / norm;
    }
    if (pairOwed || prevPairOwed) ensurePairs();
    vcapOwed = false;   // the step writes the voltages
    if (colU.empty()) return sys.Yu * u / norm;   // nothing installed yet
    const StepArgs a{sys.n,         rowsM,       colU.data(), colH.data(),
                     sys.G2.data(), hist.data(), vcap.data(), acc.data()};
    if (fading && fade < 1.0) {
        double y;
        if (lowRank > 0) {
            y = stepLowRank(u);
        } else {
            // Both systems read the same state; their rows are blended.
            const double f = fade, d = 1.0 - f;
            y = fns->fade(a, prevColU.data(), prevColH.data(), accPrev.data(), u, f) / (f * norm + d * normPrev);
            fade = std::min(1.0 / fadeLen + f, 1.0);
        }
        oldFollowsShared();
        return y;
    }
    return fns->step(a, u) / norm;
}

void LinRunner::step2(double u0, double u1, double* y) {
    if (modalOn) {
        const double u[2] = {u0, u1};
        steps2(u, y, 1);
        return;
    }
    if (pairOwed || prevPairOwed) ensurePairs();
    if (colU0.empty()) {   // nothing installed yet
        y[0] = sys.Yu * u0 / norm;
        y[1] = sys.Yu * u1 / norm;
        return;
    }
    std::copy(hist.begin(), hist.end(), lastH.begin());
    lastLen = 2;
    lastU0 = u0;
    lastU = u1;
    const Step2Args a{sys.n, rowsM2, colU0.data(), colU1.data(), colH2.data(), hist.data(), acc.data()};
    if (fading && fade < 1.0) {
        const double f = fade, d = 1.0 - f;
        if (lowRank > 0) fns->fade2LowRank(a, u0, u1, lowU.data(), lowV.data(), lowRank, d, y);
        else fns->fade2(a, prevColU0.data(), prevColU1.data(), prevColH2.data(), u0, u1, f, y);
        fade = std::min(2.0 / fadeLen + f, 1.0);
        const double div = f * norm + d * normPrev;
        y[0] /= div;
        y[1] /= div;
        oldFollowsShared();
        return;
    }
    fns->step2(a, u0, u1, y);
    y[0] /= norm;
    y[1] /= norm;
}

void LinRunner::steps2(const double* u, double* y, int pairs) {
    if (!modalOn) {
        const int per = blockLen / 2;
        if (lifted && per > 0 && pairs % per == 0 && hasSystem()) {
            for (int i = 0; i < pairs; i += per) stepBlock(u + 2 * i, y + 2 * i);
            return;
        }
        for (int i = 0; i < pairs; ++i) step2(u[2 * i], u[2 * i + 1], y + 2 * i);
        return;
    }
    if (pairs <= 0) return;
    // Pair by pair, the state moving between the two buffers.
    chunkOwed = false;
    const auto modal2 = fns->modal2;
    double* x = xs.data();
    double* next = xsPrev.data();
    for (int i = 0; i < pairs; ++i) {
        modal2(modalIn, x, next, u[2 * i], u[2 * i + 1], y + 2 * i);
        std::swap(x, next);
        y[2 * i] /= norm;
        y[2 * i + 1] /= norm;
    }
    if (pairs % 2) xs.swap(xsPrev);   // the last state went into what was xsPrev
    lastU0 = u[2 * pairs - 2];
    lastU = u[2 * pairs - 1];
}

void LinRunner::voltagesOfLastStep() {
    // The capacitor voltages of the last step of the pair or block: its states stepped
    // out one by one from the state before it, h' = G2 .* (Vh h + Vu u) - h, up to the
    // last, then v = Vh h + Vu u for the last input.
    const int n = sys.n;
    const double pair[2] = {lastU0, lastU};
    const double* in = lastLen == 2 ? pair : lastIn.data();
    lowWork.resize(std::max(lowWork.size(), 2 * size_t(n)));
    double* h = lowWork.data();
    double* next = h + n;
    std::copy(lastH.begin(), lastH.end(), h);
    for (int k = 0; k + 1 < lastLen; ++k) {
        for (int i = 0; i < n; ++i) {
            double acc1 = sys.Vu[i] * in[k];
            for (int j = 0; j < n; ++j) acc1 += sys.Vh[size_t(i) * n + j] * h[j];
            next[i] = sys.G2[i] * acc1 - h[i];
        }
        std::swap(h, next);
    }
    for (int i = 0; i < n; ++i) {
        double v = sys.Vu[i] * in[lastLen - 1];
        for (int j = 0; j < n; ++j) v += sys.Vh[size_t(i) * n + j] * h[j];
        vcap[i] = v;
    }
    vcapOwed = false;
}

void LinRunner::useKernel(Kernel k) {
    if (!kernelSupported(k) || k == kernel) return;
    kernel = k;
    fns = &kernelFns(kernel);
    if (blockLen > 0) {
        if (sys.n == 0) return;
        if (fading && prev.n == sys.n) layoutBlockOf(prev, prevColB);
        layoutBlockOf(sys, colB);
        accB.resize(size_t(rowsB));
        accBPrev.resize(size_t(rowsB));
        pairOwed = prevPairOwed = true;
        return;
    }
    if (lifted) {
        if (sys.n == 0) return;
        if (fading && prev.n == sys.n) layoutLiftedOf(prev, prevColH2, prevColU0, prevColU1);
        layoutLifted();
        if (fading && prev.n == sys.n) {
            factorLifted();
        }
        return;
    }
    rowsM = kernelRows(kernel, sys.n);
    layout(sys, rowsM, colH, colU);
    if (prev.n > 0) layout(prev, kernelRows(kernel, prev.n), prevColH, prevColU);
    acc.resize(kernelRows(kernel, sys.n));
    accPrev.resize(kernelRows(kernel, sys.n));
}

void LinRunner::reset() {
    std::fill(lastH.begin(), lastH.end(), 0.0);
    lastLen = 2;
    vcapOwed = false;
    lastU0 = 0.0;
    std::fill(xs.begin(), xs.end(), 0.0);
    std::fill(xsPrev.begin(), xsPrev.end(), 0.0);
    chunkOwed = false;
    lastU = 0.0;
    std::fill(hist.begin(), hist.end(), 0.0);
    std::fill(vcap.begin(), vcap.end(), 0.0);
    fading = false;
    fade = 1.0;
}

void LinRunner::rebase(const std::vector<double>& oldG2) {
    if (oldG2.size() != size_t(sys.n)) return;
    if (modalOn) leaveModal();
    fading = false;
    fade = 1.0;
    for (int i = 0; i < sys.n; ++i) hist[i] = (sys.G2[i] - oldG2[i]) * 0.5 * vcap[i] + hist[i];
}

void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az) {
    (void)order;   // first order only
    const double K = 2.0 * fs;
    const double A0 = a[0] + a[1] * K, A1 = a[0] - a[1] * K;
    const double B0 = b[0] + b[1] * K, B1 = b[0] - b[1] * K;
    bz[0] = B0 / A0;
    bz[1] = B1 / A0;
    az[0] = A0 / A0;
    az[1] = A1 / A0;
}

}   // namespace aor
