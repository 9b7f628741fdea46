// The body of a vector kernel, written once for any vector type. A translation unit
// compiled for one instruction set defines the traits X (the vector type V of W
// doubles with load, set1, mul, fmadd and store, and the block sizes BIG, MID and FUSE in
// vectors) and instantiates these templates. Only this header and <immintrin.h> may
// be included there: a function the compiler emits in such a unit may use that
// instruction set, and an inline function of a shared header, merged with its copies
// from other units by the linker, could then run on a processor that lacks it. For the
// same reason everything here has internal linkage (static functions, templates over
// traits that live in an anonymous namespace).
//
// The product runs across rows: column j of the system times the state value h[j],
// added into every row's accumulator, columns in increasing order, so every row sums
// its terms in the order of the portable loop. A block's accumulators stay in
// registers across all columns and each state value is broadcast once per block; the
// terms are fused multiply-adds (one rounding per term instead of two).
#pragma once

#include "aor/kernels.h"

namespace aor {
namespace kernel_body {

// Optional extra columns after the state's: nx columns of m rows in colX, times the
// values x (a crossfade's low-rank correction, added in registers with the rest).
struct Extra {
    const double* colX = nullptr;
    const double* x = nullptr;
    int nx = 0;
};

template <class X, int NV>
inline __attribute__((always_inline)) void extraColumns(int m, int r, const Extra& e, typename X::V* s) {
    const double* c = e.colX + r;
    for (int k = 0; k < e.nx; ++k, c += m) {
        const typename X::V xk = X::set1(e.x[k]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) s[v] = X::fmadd(X::load(c + X::W * v), xk, s[v]);
    }
}

// The state's columns, then the extra ones, added into the block's accumulators s.
template <class X, int NV>
inline __attribute__((always_inline)) void columns(int n, int m, int r, const double* colH, const double* h,
                                                   const Extra& e, typename X::V* s) {
    const double* c = colH + r;
    for (int j = 0; j < n; ++j, c += m) {
        const typename X::V hj = X::set1(h[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) s[v] = X::fmadd(X::load(c + X::W * v), hj, s[v]);
    }
    extraColumns<X, NV>(m, r, e, s);
}

template <class X, int NV>
inline __attribute__((always_inline)) void block(int n, int m, int r, const double* colU, const double* colH,
                                                 const double* h, typename X::V uu, double* acc,
                                                 const Extra& e) {
    typename X::V s[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) s[v] = X::mul(X::load(colU + r + X::W * v), uu);
    columns<X, NV>(n, m, r, colH, h, e, s);
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) X::store(acc + r + X::W * v, s[v]);
}

template <class X>
inline __attribute__((always_inline)) void product(int n, int m, const double* colU, const double* colH,
                                                   const double* h, double u, double* acc,
                                                   const Extra& e = Extra{}) {
    const typename X::V uu = X::set1(u);
    int r = 0;
    for (; r + X::BIG * X::W <= m; r += X::BIG * X::W) block<X, X::BIG>(n, m, r, colU, colH, h, uu, acc, e);
    for (; r + X::MID * X::W <= m; r += X::MID * X::W) block<X, X::MID>(n, m, r, colU, colH, h, uu, acc, e);
    for (; r < m; r += X::W) block<X, 1>(n, m, r, colU, colH, h, uu, acc, e);
}

// The voltages of the step and the state moving on; returns the output row.
static inline __attribute__((always_inline)) double finishStep(const StepArgs& a) {
    const int n = a.n;
    const double* __restrict acc = a.acc;
    const double* __restrict g2 = a.g2;
    double* __restrict v = a.v;
    double* __restrict h = a.h;
    for (int i = 0; i < n; ++i) {
        v[i] = acc[i];
        h[i] = g2[i] * acc[i] - h[i];
    }
    return acc[n];
}

// The same for a crossfade: rows blended with weights f (new) and 1 - f (old, in b).
static inline __attribute__((always_inline)) double finishFade(const StepArgs& a, const double* __restrict b,
                                                               double f) {
    const int n = a.n;
    const double d = 1.0 - f;
    const double* __restrict acc = a.acc;
    const double* __restrict g2 = a.g2;
    double* __restrict v = a.v;
    double* __restrict h = a.h;
    for (int i = 0; i < n; ++i) {
        const double vi = acc[i] * f + b[i] * d;
        v[i] = vi;
        h[i] = g2[i] * vi - h[i];
    }
    return acc[n] * f + b[n] * d;
}

template <class X>
double step(const StepArgs& a, double u) {
    product<X>(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    return finishStep(a);
}

template <class X>
void productOnly(const StepArgs& a, double u) {
    product<X>(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
}

// The lifted product: two input columns, then the state's (kernels.h, Step2Args).
template <class X, int NV>
inline __attribute__((always_inline)) void block2(int n, int m, int r, const double* colU0,
                                                  const double* colU1, const double* colH, const double* h,
                                                  typename X::V u0, typename X::V u1, double* acc,
                                                  const Extra& e) {
    typename X::V s[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v)
        s[v] = X::fmadd(X::load(colU1 + r + X::W * v), u1, X::mul(X::load(colU0 + r + X::W * v), u0));
    columns<X, NV>(n, m, r, colH, h, e, s);
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) X::store(acc + r + X::W * v, s[v]);
}

template <class X>
inline __attribute__((always_inline)) void product2(int n, int m, const double* colU0, const double* colU1,
                                                    const double* colH, const double* h, double u0, double u1,
                                                    double* acc, const Extra& e = Extra{}) {
    const typename X::V a = X::set1(u0), b = X::set1(u1);
    int r = 0;
    for (; r + X::BIG * X::W <= m; r += X::BIG * X::W)
        block2<X, X::BIG>(n, m, r, colU0, colU1, colH, h, a, b, acc, e);
    for (; r + X::MID * X::W <= m; r += X::MID * X::W)
        block2<X, X::MID>(n, m, r, colU0, colU1, colH, h, a, b, acc, e);
    for (; r < m; r += X::W) block2<X, 1>(n, m, r, colU0, colU1, colH, h, a, b, acc, e);
}

template <class X>
void step2(const Step2Args& a, double u0, double u1, double* y) {
    product2<X>(a.n, a.m, a.colU0, a.colU1, a.colH, a.h, u0, u1, a.acc);
    for (int i = 0; i < a.n; ++i) a.h[i] = a.acc[i];
    y[0] = a.acc[a.n];
    y[1] = a.acc[a.n + 1];
}

// A crossfade's rows: the new and the old system's side by side in registers, one pass
// over the state, blended with weights f (new) and d (old) as they are stored into acc.
// NIN input columns (cu for the new system, pu for the old, times uu); FUSE row vectors
// of each system per block (twice as many accumulators as a block of the product).
template <class X, int NV, int NIN>
inline __attribute__((always_inline)) void fadeBlock(int n, int m, int r, const double* const* cu,
                                                     const double* colH, const double* const* pu,
                                                     const double* pH, const double* h,
                                                     const typename X::V* uu, typename X::V f,
                                                     typename X::V d, double* acc) {
    typename X::V s[NV], t[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
        const int i = r + X::W * v;
        s[v] = X::mul(X::load(cu[0] + i), uu[0]);
        t[v] = X::mul(X::load(pu[0] + i), uu[0]);
        for (int k = 1; k < NIN; ++k) {
            s[v] = X::fmadd(X::load(cu[k] + i), uu[k], s[v]);
            t[v] = X::fmadd(X::load(pu[k] + i), uu[k], t[v]);
        }
    }
    const double* c = colH + r;
    const double* pc = pH + r;
    for (int j = 0; j < n; ++j, c += m, pc += m) {
        const typename X::V hj = X::set1(h[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            s[v] = X::fmadd(X::load(c + X::W * v), hj, s[v]);
            t[v] = X::fmadd(X::load(pc + X::W * v), hj, t[v]);
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) X::store(acc + r + X::W * v, X::fmadd(s[v], f, X::mul(t[v], d)));
}

template <class X, int NIN>
inline __attribute__((always_inline)) void fadeRows(int n, int m, const double* const* cu, const double* colH,
                                                    const double* const* pu, const double* pH,
                                                    const double* h, const double* u, double f, double* acc) {
    typename X::V uu[NIN];
    for (int k = 0; k < NIN; ++k) uu[k] = X::set1(u[k]);
    const typename X::V F = X::set1(f), D = X::set1(1.0 - f);
    int r = 0;
    for (; r + X::FUSE * X::W <= m; r += X::FUSE * X::W)
        fadeBlock<X, X::FUSE, NIN>(n, m, r, cu, colH, pu, pH, h, uu, F, D, acc);
    for (; r < m; r += X::W) fadeBlock<X, 1, NIN>(n, m, r, cu, colH, pu, pH, h, uu, F, D, acc);
}

// The plain crossfade (kernels.h): its rows as fade2's, blended, then the step's end.
template <class X>
double fade(const StepArgs& a, const double* pu, const double* ph, double u, double f) {
    const double* cu[1] = {a.colU};
    const double* pcu[1] = {pu};
    fadeRows<X, 1>(a.n, a.m, cu, a.colH, pcu, ph, a.h, &u, f, a.acc);
    return finishStep(a);
}

template <class X>
void fade2(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0, double u1,
           double f, double* y) {
    const double* cu[2] = {a.colU0, a.colU1};
    const double* pu[2] = {pU0, pU1};
    const double u[2] = {u0, u1};
    fadeRows<X, 2>(a.n, a.m, cu, a.colH, pu, pH, a.h, u, f, a.acc);
    for (int i = 0; i < a.n; ++i) a.h[i] = a.acc[i];
    y[0] = a.acc[a.n];
    y[1] = a.acc[a.n + 1];
}

// The weights of a low-rank crossfade's factors: t = -d V^T z for z = (h, the inputs),
// with V^T laid out as kernels.h says (LOW_RANK_LANES coefficients per entry of z), so
// that all factors' dot products run at once, lane by lane, in two interleaved sums.
template <class X>
inline __attribute__((always_inline)) void lowRankWeights(const double* Vt, const double* h, int n,
                                                          const double* in, int nIn, double d, double* t) {
    using Vec = typename X::V;
    constexpr int W = X::W, L = LOW_RANK_LANES, NT = L / W;
    Vec s[2][NT];
#pragma GCC unroll 8
    for (int v = 0; v < NT; ++v) {
        s[0][v] = s[1][v] = X::set1(0.0);
        for (int i = 0; i < nIn; ++i)
            s[1][v] = X::fmadd(X::load(Vt + L * (n + i) + W * v), X::set1(in[i]), s[1][v]);
    }
    int j = 0;
    for (; j + 2 <= n; j += 2) {
#pragma GCC unroll 2
        for (int p = 0; p < 2; ++p) {
            const Vec hj = X::set1(h[j + p]);
#pragma GCC unroll 8
            for (int v = 0; v < NT; ++v) s[p][v] = X::fmadd(X::load(Vt + L * (j + p) + W * v), hj, s[p][v]);
        }
    }
    for (; j < n; ++j) {
        const Vec hj = X::set1(h[j]);
#pragma GCC unroll 8
        for (int v = 0; v < NT; ++v) s[0][v] = X::fmadd(X::load(Vt + L * j + W * v), hj, s[0][v]);
    }
    const Vec md = X::set1(-d);
#pragma GCC unroll 8
    for (int v = 0; v < NT; ++v) X::store(t + W * v, X::mul(md, X::add(s[0][v], s[1][v])));
}

// A crossfade by a low-rank difference: the factors of U as extra columns of the new
// system's product, in registers (kernels.h).
template <class X>
void fade2LowRank(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                  double d, double* y) {
    double t[LOW_RANK_LANES];
    const double in[2] = {u0, u1};
    lowRankWeights<X>(Vt, a.h, a.n, in, 2, d, t);
    product2<X>(a.n, a.m, a.colU0, a.colU1, a.colH, a.h, u0, u1, a.acc, Extra{U, t, r});
    for (int i = 0; i < a.n; ++i) a.h[i] = a.acc[i];
    y[0] = a.acc[a.n];
    y[1] = a.acc[a.n + 1];
}

template <class X>
double fadeLowRank(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d) {
    double t[LOW_RANK_LANES];
    lowRankWeights<X>(Vt, a.h, a.n, &u, 1, d, t);
    product<X>(a.n, a.m, a.colU, a.colH, a.h, u, a.acc, Extra{U, t, r});
    return finishStep(a);
}

// A cluster's dense block times its state, onto the NV row vectors of init, into yc:
// the row vectors held in registers across the columns, each state value broadcast once,
// three partial sums per row vector so that the chain of dependent multiply-adds (the
// state of each step waits for the last one) is a third as long.
template <class X, int NV>
inline __attribute__((always_inline)) void clusterBlock(const double* K, int nk, int nkPad,
                                                        const typename X::V* init, const double* xc,
                                                        double* yc) {
    typename X::V acc[3][NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        acc[0][v] = init[v];
        acc[1][v] = acc[2][v] = X::set1(0.0);
    }
    const double* col = K;
    int j = 0;
    for (; j + 3 <= nk; j += 3, col += 3 * nkPad) {
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const typename X::V xj = X::set1(xc[j + c]);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[c][v] = X::fmadd(X::load(col + c * nkPad + X::W * v), xj, acc[c][v]);
        }
    }
    for (; j < nk; ++j, col += nkPad) {
        const typename X::V xj = X::set1(xc[j]);
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) acc[0][v] = X::fmadd(X::load(col + X::W * v), xj, acc[0][v]);
    }
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) X::store(yc + X::W * v, X::add(acc[0][v], X::add(acc[1][v], acc[2][v])));
}

// The cluster's block for one step: K x + b u.
template <class X, int NV>
inline __attribute__((always_inline)) void cluster(const ModalArgs& a, const double* xc, double* yc,
                                                   typename X::V uu) {
    typename X::V init[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) init[v] = X::mul(X::load(a.bk + X::W * v), uu);
    clusterBlock<X, NV>(a.K, a.nk, a.nkPad, init, xc, yc);
}

// The same for any number of row vectors (the baseline's narrow lanes).
template <class X>
void clusterAny(const ModalArgs& a, const double* xc, double* yc, typename X::V uu) {
    for (int i = 0; i < a.nkPad; i += X::W) {
        typename X::V acc = X::mul(X::load(a.bk + i), uu);
        const double* col = a.K + i;
        for (int j = 0; j < a.nk; ++j, col += a.nkPad) acc = X::fmadd(X::load(col), X::set1(xc[j]), acc);
        X::store(yc + i, acc);
    }
}

// The cluster's lifted block: K^2 x + (K b) u0 + b u1 into yc (cluster, with K^2 and
// the interleaved C2: kernels.h).
template <class X, int NV>
inline __attribute__((always_inline)) void cluster2(const ModalArgs& a, const double* xc, double* yc,
                                                    typename X::V u0, typename X::V u1) {
    typename X::V init[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        constexpr int G = MODAL_LANES;
        const int g = X::W * v / G * G * MODAL_C2, o = X::W * v % G;
        init[v] = X::fmadd(X::load(a.C2 + g + 3 * G + o), u1, X::mul(X::load(a.C2 + g + 2 * G + o), u0));
    }
    clusterBlock<X, NV>(a.K2, a.nk, a.nkPad, init, xc, yc);
}

template <class X>
void cluster2Any(const ModalArgs& a, const double* xc, double* yc, typename X::V u0, typename X::V u1) {
    for (int i = 0; i < a.nkPad; i += X::W) {
        constexpr int G = MODAL_LANES;
        const int g = i / G * G * MODAL_C2, o = i % G;
        typename X::V acc =
            X::fmadd(X::load(a.C2 + g + 3 * G + o), u1, X::mul(X::load(a.C2 + g + 2 * G + o), u0));
        const double* col = a.K2 + i;
        for (int j = 0; j < a.nk; ++j, col += a.nkPad) acc = X::fmadd(X::load(col), X::set1(xc[j]), acc);
        X::store(yc + i, acc);
    }
}

// Two modal steps at once: the state after the pair in one update, both outputs from the
// state before it (kernels.h).
template <class X>
void modalStep2(const ModalArgs& a, const double* __restrict x, double* __restrict y, double u0, double u1,
                double* out) {
    using V = typename X::V;
    constexpr int W = X::W, G = MODAL_LANES;
    const V a0 = X::set1(u0), a1 = X::set1(u1);
    V s0 = X::set1(0.0), s1 = X::set1(0.0), t0 = X::set1(0.0), t1 = X::set1(0.0);
    const double* c = a.R2;
    for (int g = 0; g < a.nrPad; g += G, c += G * MODAL_R2)
#pragma GCC unroll 4
        for (int o = 0; o < G; o += W) {
            const V xi = X::load(x + g + o);
            s0 = X::fmadd(X::load(c + o), xi, s0);
            t0 = X::fmadd(X::load(c + G + o), xi, t0);
            X::store(y + g + o,
                     X::fmadd(X::load(c + 2 * G + o), xi,
                              X::fmadd(X::load(c + 3 * G + o), a0, X::mul(X::load(c + 4 * G + o), a1))));
        }
    const double* xp = x + a.nrPad;
    const double* xq = xp + a.ncPad;
    double* yp = y + a.nrPad;
    double* yq = yp + a.ncPad;
    c = a.P2;
    for (int g = 0; g < a.ncPad; g += G, c += G * MODAL_P2)
#pragma GCC unroll 4
        for (int o = 0; o < G; o += W) {
            const V p = X::load(xp + g + o), q = X::load(xq + g + o);
            s0 = X::fmadd(X::load(c + o), p, s0);
            s1 = X::fmadd(X::load(c + G + o), q, s1);
            t0 = X::fmadd(X::load(c + 2 * G + o), p, t0);
            t1 = X::fmadd(X::load(c + 3 * G + o), q, t1);
            const V inP = X::fmadd(X::load(c + 8 * G + o), a0, X::mul(X::load(c + 10 * G + o), a1));
            const V inQ = X::fmadd(X::load(c + 9 * G + o), a0, X::mul(X::load(c + 11 * G + o), a1));
            X::store(yp + g + o,
                     X::fmadd(X::load(c + 4 * G + o), p, X::fmadd(X::load(c + 5 * G + o), q, inP)));
            X::store(yq + g + o,
                     X::fmadd(X::load(c + 6 * G + o), p, X::fmadd(X::load(c + 7 * G + o), q, inQ)));
        }
    const double* xc = xq + a.ncPad;
    double* yc = yq + a.ncPad;
    c = a.C2;
    for (int g = 0; g < a.nkPad; g += G, c += G * MODAL_C2)
#pragma GCC unroll 4
        for (int o = 0; o < G; o += W) {
            const V xi = X::load(xc + g + o);
            s1 = X::fmadd(X::load(c + o), xi, s1);
            t1 = X::fmadd(X::load(c + G + o), xi, t1);
        }
    switch (a.nkPad / W) {
    case 0: break;
    case 1: cluster2<X, 1>(a, xc, yc, a0, a1); break;
    case 2: cluster2<X, 2>(a, xc, yc, a0, a1); break;
    case 3: cluster2<X, 3>(a, xc, yc, a0, a1); break;
    case 4: cluster2<X, 4>(a, xc, yc, a0, a1); break;
    default: cluster2Any<X>(a, xc, yc, a0, a1); break;
    }
    out[0] = a.d * u0 + X::hsum(X::add(s0, s1));
    out[1] = a.d * u1 + a.cb * u0 + X::hsum(X::add(t0, t1));
}

// The modal step: every mode's update independent of the others, lane by lane; the
// output's products summed in two vector accumulators, added across lanes at the end.
template <class X>
double modalStep(const ModalArgs& a, const double* __restrict x, double* __restrict y, double u) {
    using V = typename X::V;
    constexpr int W = X::W;
    const V uu = X::set1(u);
    V s0 = X::set1(0.0), s1 = X::set1(0.0);
    for (int i = 0; i < a.nrPad; i += W) {
        const V xi = X::load(x + i);
        s0 = X::fmadd(X::load(a.cr + i), xi, s0);
        X::store(y + i, X::fmadd(X::load(a.lam + i), xi, X::mul(X::load(a.br + i), uu)));
    }
    const double* xp = x + a.nrPad;
    const double* xq = xp + a.ncPad;
    double* yp = y + a.nrPad;
    double* yq = yp + a.ncPad;
    for (int i = 0; i < a.ncPad; i += W) {
        const V p = X::load(xp + i), q = X::load(xq + i);
        s0 = X::fmadd(X::load(a.cp + i), p, s0);
        s1 = X::fmadd(X::load(a.cq + i), q, s1);
        X::store(yp + i, X::fmadd(X::load(a.m00 + i), p,
                                  X::fmadd(X::load(a.m01 + i), q, X::mul(X::load(a.bp + i), uu))));
        X::store(yq + i, X::fmadd(X::load(a.m10 + i), p,
                                  X::fmadd(X::load(a.m11 + i), q, X::mul(X::load(a.bq + i), uu))));
    }
    const double* xc = xq + a.ncPad;
    double* yc = yq + a.ncPad;
    for (int i = 0; i < a.nkPad; i += W) s1 = X::fmadd(X::load(a.ck + i), X::load(xc + i), s1);
    switch (a.nkPad / W) {
    case 0: break;
    case 1: cluster<X, 1>(a, xc, yc, uu); break;
    case 2: cluster<X, 2>(a, xc, yc, uu); break;
    case 3: cluster<X, 3>(a, xc, yc, uu); break;
    case 4: cluster<X, 4>(a, xc, yc, uu); break;
    default: clusterAny<X>(a, xc, yc, uu); break;
    }
    return a.d * u + X::hsum(X::add(s0, s1));
}

// A chunk's outputs: NB vectors of outputs, each the sum over the columns of Y times
// the state entries and then the inputs. The columns alternate between P sets of
// accumulators so that each chain waits on a P-th of the multiply-adds.
template <class X, int NB, int P>
inline __attribute__((always_inline)) void chunkColumns(const double* c, int nPad, const double* z, int count,
                                                        typename X::V (&s)[P][NB]) {
    int i = 0;
    for (; i + P <= count; i += P)
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
            const typename X::V zi = X::set1(z[i + p]);
            const double* col = c + (i + p) * nPad;
#pragma GCC unroll 16
            for (int v = 0; v < NB; ++v) s[p][v] = X::fmadd(X::load(col + X::W * v), zi, s[p][v]);
        }
    for (; i < count; ++i) {
        const typename X::V zi = X::set1(z[i]);
        const double* col = c + i * nPad;
#pragma GCC unroll 16
        for (int v = 0; v < NB; ++v) s[0][v] = X::fmadd(X::load(col + X::W * v), zi, s[0][v]);
    }
}

// The inputs' columns: input j reaches only the outputs from j on (y_k takes u_j for
// j <= k, the rest of its column is zero), so a column's leading vectors are left out.
// Column j goes to the accumulators chunkColumns sends it to (set j mod P; the last
// count mod P columns to the first), so the sums are the same. Unrolled whole (nPad
// columns at most), every accumulator's index is known and they stay in registers.
template <class X, int NB, int P>
inline __attribute__((always_inline)) void chunkInputColumns(const double* c, int nPad, const double* u,
                                                             int count, typename X::V (&s)[P][NB]) {
    constexpr int W = X::W;
    const int whole = count - count % P;
#pragma GCC unroll 64
    for (int j = 0; j < NB * W; ++j) {
        if (j >= count) break;
        const typename X::V uj = X::set1(u[j]);
        const double* col = c + j * nPad;
        if (j < whole) {
#pragma GCC unroll 16
            for (int v = j / W; v < NB; ++v) s[j % P][v] = X::fmadd(X::load(col + W * v), uj, s[j % P][v]);
        } else {
#pragma GCC unroll 16
            for (int v = j / W; v < NB; ++v) s[0][v] = X::fmadd(X::load(col + W * v), uj, s[0][v]);
        }
    }
}

template <class X, int NB>
void chunkOutputs(const ChunkArgs& a, const double* __restrict x, const double* __restrict u,
                  double* __restrict y) {
    using V = typename X::V;
    constexpr int P = NB >= 8 ? 1 : 8 / NB;   // eight accumulators in all
    V s[P][NB];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 16
        for (int v = 0; v < NB; ++v) s[p][v] = X::set1(0.0);
    // The heard modes region by region (the padding between them and the unheard modes
    // have no columns), then the inputs.
    const double* c = a.Y;
    chunkColumns<X, NB, P>(c, a.nPad, x, a.nr, s);
    c += a.nr * a.nPad;
    chunkColumns<X, NB, P>(c, a.nPad, x + a.nrPad, a.nc, s);
    c += a.nc * a.nPad;
    chunkColumns<X, NB, P>(c, a.nPad, x + a.nrPad + a.ncPad, a.nc, s);
    c += a.nc * a.nPad;
    chunkColumns<X, NB, P>(c, a.nPad, x + a.nrPad + 2 * a.ncPad, a.nk, s);
    c += a.nk * a.nPad;
    chunkInputColumns<X, NB, P>(c, a.nPad, u, a.n, s);
#pragma GCC unroll 16
    for (int v = 0; v < NB; ++v) {
        V t = s[0][v];
#pragma GCC unroll 8
        for (int p = 1; p < P; ++p) t = X::add(t, s[p][v]);
        X::store(y + X::W * v, t);
    }
}

// G vectors of sums of columns: `count` columns from c, `stride` apart, weighted by
// w[0 ..], added to what `init` holds there (zero without it) and stored to out (which
// may be init). The columns go in turn into every vector at once, in two sets of
// accumulators (even and odd columns), so that the multiply-adds overlap instead of each
// waiting on the one before.
template <class X, int G>
inline __attribute__((always_inline)) void columnSums(const double* __restrict c, int stride,
                                                      const double* __restrict w, int count,
                                                      const double* init, double* out) {
    using V = typename X::V;
    V s0[G], s1[G];
#pragma GCC unroll 16
    for (int v = 0; v < G; ++v) {
        s0[v] = init ? X::load(init + X::W * v) : X::set1(0.0);
        s1[v] = X::set1(0.0);
    }
    int j = 0;
    for (; j + 2 <= count; j += 2, c += 2 * stride) {
        const V w0 = X::set1(w[j]), w1 = X::set1(w[j + 1]);
#pragma GCC unroll 16
        for (int v = 0; v < G; ++v) {
            s0[v] = X::fmadd(X::load(c + X::W * v), w0, s0[v]);
            s1[v] = X::fmadd(X::load(c + stride + X::W * v), w1, s1[v]);
        }
    }
    if (j < count) {
        const V w0 = X::set1(w[j]);
#pragma GCC unroll 16
        for (int v = 0; v < G; ++v) s0[v] = X::fmadd(X::load(c + X::W * v), w0, s0[v]);
    }
#pragma GCC unroll 16
    for (int v = 0; v < G; ++v) X::store(out + X::W * v, X::add(s0[v], s1[v]));
}

// G vectors of the next state from entry g: L^n x already in xn, plus every input's
// column of Wb.
template <class X, int G>
inline __attribute__((always_inline)) void chunkInputs(const ChunkArgs& a, int g, const double* __restrict u,
                                                       double* __restrict xn) {
    columnSums<X, G>(a.Wb + g, a.S, u, a.n, xn + g, xn + g);
}

// NV vectors of the cluster's rows of L^n x, from row r: its block of L^n, column by
// column.
template <class X, int NV>
inline __attribute__((always_inline)) void clusterRows(const ChunkArgs& a, int r, const double* __restrict xc,
                                                       double* __restrict yc) {
    columnSums<X, NV>(a.lk + r, a.nkPad, xc, a.nk, nullptr, yc + r);
}

template <class X, int G>
void chunkState(const ChunkArgs& a, const double* __restrict x, const double* __restrict u,
                double* __restrict xn) {
    using V = typename X::V;
    constexpr int W = X::W;
    // L^n x, block by block.
    for (int i = 0; i < a.nrPad; i += W) X::store(xn + i, X::mul(X::load(a.lr + i), X::load(x + i)));
    const double* xp = x + a.nrPad;
    const double* xq = xp + a.ncPad;
    double* yp = xn + a.nrPad;
    double* yq = yp + a.ncPad;
    const double* l = a.lp;
    const int c = a.ncPad;
    for (int i = 0; i < c; i += W) {
        const V p = X::load(xp + i), q = X::load(xq + i);
        X::store(yp + i, X::fmadd(X::load(l + i), p, X::mul(X::load(l + c + i), q)));
        X::store(yq + i, X::fmadd(X::load(l + 2 * c + i), p, X::mul(X::load(l + 3 * c + i), q)));
    }
    const double* xc = xq + a.ncPad;
    double* yc = yq + a.ncPad;
    int r = 0;
    for (; r + 4 * W <= a.nkPad; r += 4 * W) clusterRows<X, 4>(a, r, xc, yc);
    switch ((a.nkPad - r) / W) {
    case 3: clusterRows<X, 3>(a, r, xc, yc); break;
    case 2: clusterRows<X, 2>(a, r, xc, yc); break;
    case 1: clusterRows<X, 1>(a, r, xc, yc); break;
    default: break;
    }
    // Then the inputs, G vectors at a time, and what remains in one more group where it
    // can (a lone vector's two accumulators would each wait on the last multiply-add).
    int g = 0;
    for (; g + G * W <= a.S; g += G * W) chunkInputs<X, G>(a, g, u, xn);
    for (int rest = (a.S - g) / W; rest > 0; rest = (a.S - g) / W) {
        if (rest >= 3) {
            chunkInputs<X, 3>(a, g, u, xn);
            g += 3 * W;
        } else if (rest == 2) {
            chunkInputs<X, 2>(a, g, u, xn);
            g += 2 * W;
        } else {
            chunkInputs<X, 1>(a, g, u, xn);
            g += W;
        }
    }
}

template <class X, int G>
void modalChunk(const ChunkArgs& a, const double* __restrict x, double* __restrict xn,
                const double* __restrict u, double* __restrict y) {
    switch (a.nPad / X::W) {
    case 1: chunkOutputs<X, 1>(a, x, u, y); break;
    case 2: chunkOutputs<X, 2>(a, x, u, y); break;
    case 4: chunkOutputs<X, 4>(a, x, u, y); break;
    default: chunkOutputs<X, 8>(a, x, u, y); break;
    }
    chunkState<X, G>(a, x, u, xn);
}

}   // namespace kernel_body

// The kernels each instruction set's unit provides.
double stepAvx2Fma(const StepArgs& a, double u);
double fadeAvx2Fma(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f);
void productAvx2Fma(const StepArgs& a, double u);
double modalAvx2Fma(const ModalArgs& a, const double* x, double* y, double u);
void modal2Avx2Fma(const ModalArgs& a, const double* x, double* y, double u0, double u1, double* out);
void modalChunkAvx2Fma(const ChunkArgs& a, const double* x, double* xNext, const double* u, double* y);
double fadeLowRankAvx2Fma(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d);
void step2Avx2Fma(const Step2Args& a, double u0, double u1, double* y);
void fade2Avx2Fma(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                  double u1, double f, double* y);
void fade2LowRankAvx2Fma(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                         double d, double* y);
double stepAvx512(const StepArgs& a, double u);
double fadeAvx512(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f);
void productAvx512(const StepArgs& a, double u);
double fadeLowRankAvx512(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d);
void step2Avx512(const Step2Args& a, double u0, double u1, double* y);
void fade2Avx512(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                 double u1, double f, double* y);
void fade2LowRankAvx512(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                        double d, double* y);

}   // namespace aor
