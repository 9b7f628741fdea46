// Index-driven compile in fixed storage. The stamps and the factorisation are the very
// routines LinNet::compile uses; the substitutions run all right-hand sides at once,
// each row of the solution summing its terms in the same order as the one-at-a-time
// solve, so every coefficient comes out the same.
#include "aor/stampcompile.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "aor/dense.h"
#include "aor/stamp.h"

namespace aor {

namespace {

inline int padded(int k) { return (k + 3) & ~3; }

// One row of a substitution for every right-hand side at once:
//   x[c] = (x[c] - sum over the row's nonzero coefficients a[k] of a[k] * X[k][c]) / d
// for the CW columns c from c0, the sum running in increasing k, the products and
// additions rounded one at a time (no fused multiply-add), exactly as the single solve
// does it. Zero coefficients add nothing and are skipped; cols lists the k to visit.
// The accumulators of a chunk stay in registers.
template <int CW>
void rowChunk(double* __restrict x, const double* __restrict X, int W, const double* a, const int* cols,
              int nCols, bool divide, double d) {
    double s[CW];
    for (int c = 0; c < CW; ++c) s[c] = 0.0;
    for (int q = 0; q < nCols; ++q) {
        const int k = cols[q];
        const double ak = a[k];
        const double* xk = X + size_t(k) * W;
        for (int c = 0; c < CW; ++c) s[c] += ak * xk[c];
    }
    if (divide)
        for (int c = 0; c < CW; ++c) x[c] = (x[c] - s[c]) / d;
    else
        for (int c = 0; c < CW; ++c) x[c] -= s[c];
}

// The same row for exactly 36 columns (a 32-capacitor circuit: the amplifier's board)
// on processors with AVX: nine accumulators in registers, products and sums rounded one
// at a time as above.
__attribute__((target("avx"))) void row36Avx(double* __restrict x, const double* __restrict X, int W,
                                             const double* a, const int* cols, int nCols, bool divide,
                                             double d) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0, s8 = s0;
    for (int q = 0; q < nCols; ++q) {
        const int k = cols[q];
        const __m256d ak = _mm256_set1_pd(a[k]);
        const double* xk = X + size_t(k) * W;
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 0)));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 4)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 8)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 12)));
        s4 = _mm256_add_pd(s4, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 16)));
        s5 = _mm256_add_pd(s5, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 20)));
        s6 = _mm256_add_pd(s6, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 24)));
        s7 = _mm256_add_pd(s7, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 28)));
        s8 = _mm256_add_pd(s8, _mm256_mul_pd(ak, _mm256_loadu_pd(xk + 32)));
    }
    const __m256d s[9] = {s0, s1, s2, s3, s4, s5, s6, s7, s8};
    const __m256d dd = _mm256_set1_pd(d);
    for (int v = 0; v < 9; ++v) {
        const __m256d r = _mm256_sub_pd(_mm256_loadu_pd(x + 4 * v), s[v]);
        _mm256_storeu_pd(x + 4 * v, divide ? _mm256_div_pd(r, dd) : r);
    }
}

using RowFn = void (*)(double*, const double*, int, const double*, const int*, int, bool, double);

RowFn pickRow36() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? row36Avx : rowChunk<36>;
}

const RowFn row36 = pickRow36();

// The row for all W columns: one pass for 36, chunks of four otherwise.
void rowUpdate(double* x, const double* X, int W, const double* a, const int* cols, int nCols, bool divide,
               double d) {
    if (W == 36) {
        row36(x, X, W, a, cols, nCols, divide, d);
        return;
    }
    for (int c0 = 0; c0 < W; c0 += 4) rowChunk<4>(x + c0, X + c0, W, a, cols, nCols, divide, d);
}

}   // namespace

void StampCompiler::init(int nNodes, int inNode, int outNode, int resistors, int capacitors,
                         int transistors) {
    m = nNodes;
    N = m + 1;
    in = inNode;
    out = outNode;
    nRes = resistors;
    n = capacitors;
    nBjts = transistors;
    W = padded(n + 1);
    G.assign(size_t(N) * N, 0.0);
    rowMask.assign(N, 0);
    colMask.assign(N, 0);
    perm.assign(N, 0);
    res.assign(nRes, Two{-1, -1, 0.0});
    caps.assign(n, Two{-1, -1, 0.0});
    bjts.assign(nBjts, Bjt{-1, -1, -1, 0.0, 0.0});
    X.assign(size_t(N + 1) * W, 0.0);   // row N stays zero: ground's potential
    cols.assign(N, 0);
    resCount = capCount = bjtCount = 0;
}

void StampCompiler::prepare(LinSys& s) const { sizeSys(s, n); }

void StampCompiler::begin() { resCount = capCount = bjtCount = 0; }

void StampCompiler::R(int a, int b, double ohms) {
    if (resCount < nRes) res[resCount] = {a, b, ohms < 0.001 ? 1000.0 : 1.0 / ohms};
    ++resCount;
}

void StampCompiler::C(int a, int b, double farads, double sampleRate) {
    if (capCount < n) caps[capCount] = {a, b, 2.0 * farads * sampleRate};
    ++capCount;
}

void StampCompiler::bjt(int base, int collector, int emitter, double gm, double beta) {
    if (bjtCount < nBjts) bjts[bjtCount] = {base, collector, emitter, gm, beta};
    ++bjtCount;
}

bool StampCompiler::compile(LinSys& s) {
    if (resCount != nRes || capCount != n || bjtCount != nBjts) return false;
    prepare(s);
    double* g = G.data();
    const bool masked = N <= 64;
    if (masked) {
        // Only where the last factorisation left entries can anything be nonzero.
        for (int i = 0; i < N; ++i) {
            for (uint64_t c = rowMask[i]; c; c &= c - 1) g[size_t(i) * N + __builtin_ctzll(c)] = 0.0;
            rowMask[i] = colMask[i] = 0;
        }
    } else {
        std::fill(G.begin(), G.end(), 0.0);
    }
    uint64_t* rm = rowMask.data();
    uint64_t* cm = colMask.data();
    auto at = [g, rm, cm, masked, this](int r, int c) -> double& {
        if (masked) {
            rm[r] |= uint64_t(1) << c;
            cm[c] |= uint64_t(1) << r;
        }
        return g[size_t(r) * N + c];
    };
    for (const Two& r : res) stampAdmittance(at, r.a, r.b, r.g);
    for (const Two& c : caps) stampAdmittance(at, c.a, c.b, c.g);
    for (const Bjt& q : bjts) stampBjt(at, q.base, q.collector, q.emitter, q.gm, q.beta);
    at(in, m) = 1.0;   // the input: an ideal voltage source from ground to "in"
    at(m, in) = 1.0;
    if (masked) luFactorMasked(g, N, perm.data(), rm, cm);
    else luFactor(g, N, perm.data());

    // Right-hand sides: a unit history current into each capacitor (into a, out of b),
    // then one volt at the input; the row swaps of the factorisation.
    std::fill(X.begin(), X.begin() + size_t(N) * W, 0.0);
    double* x = X.data();
    for (int j = 0; j < n; ++j) {
        if (caps[j].a >= 0) x[size_t(caps[j].a) * W + j] += 1.0;
        if (caps[j].b >= 0) x[size_t(caps[j].b) * W + j] -= 1.0;
    }
    x[size_t(m) * W + n] = 1.0;
    for (int i = 0; i < N; ++i)
        if (perm[i] != i) std::swap_ranges(x + size_t(i) * W, x + size_t(i + 1) * W, x + size_t(perm[i]) * W);

    // Forward substitution with the unit lower triangle, then back substitution with U.
    int* cl = cols.data();
    auto nonzeros = [&](int i, int from, int to) {   // columns from..to-1 of row i
        const double* gi = g + size_t(i) * N;
        int nc = 0;
        if (masked) {
            const uint64_t lo = from < 64 ? ~uint64_t(0) << from : 0;
            const uint64_t hi = to < 64 ? (uint64_t(1) << to) - 1 : ~uint64_t(0);
            for (uint64_t c = rm[i] & lo & hi; c; c &= c - 1) {
                const int k = __builtin_ctzll(c);
                if (gi[k] != 0.0) cl[nc++] = k;
            }
        } else {
            for (int k = from; k < to; ++k)
                if (gi[k] != 0.0) cl[nc++] = k;
        }
        return nc;
    };
    for (int i = 1; i < N; ++i) {
        const double* gi = g + size_t(i) * N;
        const int nc = nonzeros(i, 0, i);
        rowUpdate(x + size_t(i) * W, x, W, gi, cl, nc, false, 1.0);
    }
    for (int i = N - 1; i >= 0; --i) {
        const double* gi = g + size_t(i) * N;
        const int nc = nonzeros(i, i + 1, N);
        rowUpdate(x + size_t(i) * W, x, W, gi, cl, nc, true, gi[i]);
    }

    // The system: capacitor voltages and the output for each solution.
    auto row = [x, this](int node) { return x + size_t(node >= 0 ? node : N) * W; };
    for (int i = 0; i < n; ++i) {
        const double* xa = row(caps[i].a);
        const double* xb = row(caps[i].b);
        double* vh = s.Vh.data() + size_t(i) * n;
        for (int j = 0; j < n; ++j) vh[j] = xa[j] - xb[j];
        s.Vu[i] = xa[n] - xb[n];
        s.G2[i] = 2.0 * caps[i].g;
    }
    const double* xo = row(out);
    for (int j = 0; j < n; ++j) s.Yh[j] = xo[j];
    s.Yu = xo[n];
    return true;
}

}   // namespace aor
