// The body of a vector kernel, written once for any vector type. A translation unit
// compiled for one instruction set defines the traits X (the vector type V of W
// doubles with load, set1, mul, fmadd and store, and the block sizes BIG and MID in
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

template <class X, int NV>
inline __attribute__((always_inline)) void block(int n, int m, int r, const double* colU, const double* colH,
                                                 const double* h, typename X::V uu, double* acc) {
    typename X::V s[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) s[v] = X::mul(X::load(colU + r + X::W * v), uu);
    const double* c = colH + r;
    for (int j = 0; j < n; ++j, c += m) {
        const typename X::V hj = X::set1(h[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) s[v] = X::fmadd(X::load(c + X::W * v), hj, s[v]);
    }
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) X::store(acc + r + X::W * v, s[v]);
}

template <class X>
inline __attribute__((always_inline)) void product(int n, int m, const double* colU, const double* colH,
                                                   const double* h, double u, double* acc) {
    const typename X::V uu = X::set1(u);
    int r = 0;
    for (; r + X::BIG * X::W <= m; r += X::BIG * X::W) block<X, X::BIG>(n, m, r, colU, colH, h, uu, acc);
    for (; r + X::MID * X::W <= m; r += X::MID * X::W) block<X, X::MID>(n, m, r, colU, colH, h, uu, acc);
    for (; r < m; r += X::W) block<X, 1>(n, m, r, colU, colH, h, uu, acc);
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
double fade(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f) {
    product<X>(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    product<X>(a.n, a.m, pu, ph, a.h, u, pacc);
    return finishFade(a, pacc, f);
}

template <class X>
void productOnly(const StepArgs& a, double u) {
    product<X>(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
}

}   // namespace kernel_body

// The kernels each instruction set's unit provides.
double stepAvx2Fma(const StepArgs& a, double u);
double fadeAvx2Fma(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f);
void productAvx2Fma(const StepArgs& a, double u);
double stepAvx512(const StepArgs& a, double u);
double fadeAvx512(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f);
void productAvx512(const StepArgs& a, double u);

}   // namespace aor
