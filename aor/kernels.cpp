// The runner's per-sample kernels. The product runs across rows: column j of the
// system (one value per row) times the state value h[j], added into every row's
// accumulator, columns in increasing order, so every row still sums its terms in the
// order of the portable loop. The vector kernels keep a whole block of rows in
// registers across all columns and broadcast each state value once per block; their
// terms are fused multiply-adds (one rounding per term instead of two).
#include "aor/kernels.h"

#include <immintrin.h>

#include <cstddef>

namespace aor {

namespace {

// ---- The step around the product: voltages, state update, output. ----

// acc holds the m rows of the product; the n voltages move into v and the state on.
inline __attribute__((always_inline)) double finishStep(const StepArgs& a) {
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

inline __attribute__((always_inline)) double finishFade(const StepArgs& a, const double* __restrict b,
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

// ---- Portable: four columns per pass, additions in column order; the compiler
// vectorises across rows with whatever the baseline has. ----

void productPlain(int n, int m, const double* colU, const double* colH, const double* h, double u,
                  double* __restrict acc) {
    for (int i = 0; i < m; ++i) acc[i] = colU[i] * u;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const double h0 = h[j], h1 = h[j + 1], h2 = h[j + 2], h3 = h[j + 3];
        const double* __restrict c0 = colH + size_t(j) * m;
        const double* __restrict c1 = c0 + m;
        const double* __restrict c2 = c1 + m;
        const double* __restrict c3 = c2 + m;
        for (int i = 0; i < m; ++i) acc[i] = acc[i] + c0[i] * h0 + c1[i] * h1 + c2[i] * h2 + c3[i] * h3;
    }
    for (; j < n; ++j) {
        const double hj = h[j];
        const double* __restrict col = colH + size_t(j) * m;
        for (int i = 0; i < m; ++i) acc[i] += col[i] * hj;
    }
}

double stepPlain(const StepArgs& a, double u) {
    productPlain(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    return finishStep(a);
}

double fadePlain(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f) {
    productPlain(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    productPlain(a.n, a.m, pu, ph, a.h, u, pacc);
    return finishFade(a, pacc, f);
}

// ---- AVX2 + FMA: blocks of NV vectors of four rows. Nine vectors hold a whole
// 32-state circuit with its output row (36 rows). ----

template <int NV>
__attribute__((target("avx2,fma"), always_inline)) inline void blockFma(int n, int m, int r,
                                                                        const double* colU,
                                                                        const double* colH, const double* h,
                                                                        __m256d uu, double* acc) {
    __m256d s[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) s[v] = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 4 * v), uu);
    const double* c = colH + r;
    for (int j = 0; j < n; ++j, c += m) {
        const __m256d hj = _mm256_broadcast_sd(h + j);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) s[v] = _mm256_fmadd_pd(_mm256_loadu_pd(c + 4 * v), hj, s[v]);
    }
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) _mm256_storeu_pd(acc + r + 4 * v, s[v]);
}

__attribute__((target("avx2,fma"))) void productFma(int n, int m, const double* colU, const double* colH,
                                                    const double* h, double u, double* acc) {
    const __m256d uu = _mm256_set1_pd(u);
    int r = 0;
    for (; r + 36 <= m; r += 36) blockFma<9>(n, m, r, colU, colH, h, uu, acc);
    for (; r + 12 <= m; r += 12) blockFma<3>(n, m, r, colU, colH, h, uu, acc);
    for (; r < m; r += 4) blockFma<1>(n, m, r, colU, colH, h, uu, acc);
}

__attribute__((target("avx2,fma"))) double stepFma(const StepArgs& a, double u) {
    productFma(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    return finishStep(a);
}

__attribute__((target("avx2,fma"))) double fadeFma(const StepArgs& a, const double* pu, const double* ph,
                                                   double* pacc, double u, double f) {
    productFma(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    productFma(a.n, a.m, pu, ph, a.h, u, pacc);
    return finishFade(a, pacc, f);
}

// ---- AVX-512: blocks of NV vectors of eight rows. Five vectors hold a whole 32-state
// circuit with its output row (40 rows). ----

template <int NV>
__attribute__((target("avx512f"), always_inline)) inline void block512(int n, int m, int r,
                                                                       const double* colU, const double* colH,
                                                                       const double* h, __m512d uu,
                                                                       double* acc) {
    __m512d s[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) s[v] = _mm512_mul_pd(_mm512_loadu_pd(colU + r + 8 * v), uu);
    const double* c = colH + r;
    for (int j = 0; j < n; ++j, c += m) {
        const __m512d hj = _mm512_set1_pd(h[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) s[v] = _mm512_fmadd_pd(_mm512_loadu_pd(c + 8 * v), hj, s[v]);
    }
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) _mm512_storeu_pd(acc + r + 8 * v, s[v]);
}

__attribute__((target("avx512f"))) void product512(int n, int m, const double* colU, const double* colH,
                                                   const double* h, double u, double* acc) {
    const __m512d uu = _mm512_set1_pd(u);
    int r = 0;
    for (; r + 40 <= m; r += 40) block512<5>(n, m, r, colU, colH, h, uu, acc);
    for (; r + 16 <= m; r += 16) block512<2>(n, m, r, colU, colH, h, uu, acc);
    for (; r < m; r += 8) block512<1>(n, m, r, colU, colH, h, uu, acc);
}

__attribute__((target("avx512f"))) double step512(const StepArgs& a, double u) {
    product512(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    return finishStep(a);
}

__attribute__((target("avx512f"))) double fade512(const StepArgs& a, const double* pu, const double* ph,
                                                  double* pacc, double u, double f) {
    product512(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    product512(a.n, a.m, pu, ph, a.h, u, pacc);
    return finishFade(a, pacc, f);
}

}   // namespace

bool kernelSupported(Kernel k) {
    __builtin_cpu_init();
    switch (k) {
    case Kernel::Portable: return true;
    case Kernel::Avx2Fma: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Kernel::Avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
}

Kernel bestKernel() {
    static const Kernel best = kernelSupported(Kernel::Avx512)    ? Kernel::Avx512
                               : kernelSupported(Kernel::Avx2Fma) ? Kernel::Avx2Fma
                                                                  : Kernel::Portable;
    return best;
}

namespace {
Kernel& chosen() {
    static Kernel k = bestKernel();
    return k;
}
}   // namespace

Kernel defaultKernel() { return chosen(); }

void chooseDefaultKernel(Kernel k) { chosen() = kernelSupported(k) ? k : bestKernel(); }

const char* kernelName(Kernel k) {
    switch (k) {
    case Kernel::Portable: return "portable";
    case Kernel::Avx2Fma: return "AVX2+FMA";
    case Kernel::Avx512: return "AVX-512";
    }
    return "?";
}

int kernelRows(Kernel k, int n) {
    const int w = k == Kernel::Avx512 ? 8 : 4;
    return (n + 1 + w - 1) / w * w;
}

double kernelStep(Kernel k, const StepArgs& a, double u) {
    switch (k) {
    case Kernel::Avx512: return step512(a, u);
    case Kernel::Avx2Fma: return stepFma(a, u);
    default: return stepPlain(a, u);
    }
}

double kernelFade(Kernel k, const StepArgs& a, const double* prevU, const double* prevH, double* prevAcc,
                  double u, double f) {
    switch (k) {
    case Kernel::Avx512: return fade512(a, prevU, prevH, prevAcc, u, f);
    case Kernel::Avx2Fma: return fadeFma(a, prevU, prevH, prevAcc, u, f);
    default: return fadePlain(a, prevU, prevH, prevAcc, u, f);
    }
}

}   // namespace aor
