// The runner's portable kernel and the choice among the kernels. The vector kernels
// are kernel_body.h compiled for each instruction set (kernels_avx2.cpp,
// kernels_avx512.cpp), called only where the processor has it.
#include "aor/kernels.h"

#include "aor/kernel_body.h"

#include <emmintrin.h>

#include <cstddef>

namespace aor {

namespace {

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
    return kernel_body::finishStep(a);
}

double fadePlain(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f) {
    productPlain(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    productPlain(a.n, a.m, pu, ph, a.h, u, pacc);
    return kernel_body::finishFade(a, pacc, f);
}

void productPlainOnly(const StepArgs& a, double u) { productPlain(a.n, a.m, a.colU, a.colH, a.h, u, a.acc); }

// The modal step on the baseline's two-lane vectors (every x86-64 processor has them);
// a multiply and an add where the others fuse them.
struct Xmm {
    using V = __m128d;
    static constexpr int W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static V set1(double x) { return _mm_set1_pd(x); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static double hsum(V v) { return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v))); }
};

// The lifted steps on the baseline's vectors (their traits' product: the lifted system
// is this build's own, with no older order of sums to keep).
struct XmmBlocks : Xmm {
    static constexpr int BIG = 9, MID = 3, FUSE = 3;
};
void step2Plain(const Step2Args& a, double u0, double u1, double* y) {
    kernel_body::step2<XmmBlocks>(a, u0, u1, y);
}
void fade2Plain(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                double u1, double f, double* y) {
    kernel_body::fade2<XmmBlocks>(a, pU0, pU1, pH, u0, u1, f, y);
}
void fade2LowRankPlain(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                       double d, double* y) {
    kernel_body::fade2LowRank<XmmBlocks>(a, u0, u1, U, Vt, r, d, y);
}

double modalPlain(const ModalArgs& a, const double* x, double* y, double u) {
    return kernel_body::modalStep<Xmm>(a, x, y, u);
}

void modal2Plain(const ModalArgs& a, const double* x, double* y, double u0, double u1, double* out) {
    kernel_body::modalStep2<Xmm>(a, x, y, u0, u1, out);
}

void modalChunkPlain(const ChunkArgs& a, const double* x, double* xNext, const double* u, double* y) {
    kernel_body::modalChunk<Xmm, 3>(a, x, xNext, u, y);
}

// The low-rank crossfade: the correction on the baseline's vectors around the portable
// product (which is not the traits' product: it keeps the portable order of sums).
double fadeLowRankPlain(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d) {
    constexpr int L = LOW_RANK_LANES;
    double t[L];
    for (int k = 0; k < r; ++k) {
        double dot = Vt[L * a.n + k] * u;
        for (int j = 0; j < a.n; ++j) dot += Vt[L * j + k] * a.h[j];
        t[k] = -d * dot;
    }
    productPlain(a.n, a.m, a.colU, a.colH, a.h, u, a.acc);
    for (int k = 0; k < r; ++k) {
        const double* q = U + k * a.m;
        for (int i = 0; i < a.m; ++i) a.acc[i] += q[i] * t[k];
    }
    return kernel_body::finishStep(a);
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

int kernelRows2(Kernel k, int n) { return kernelRows(k, n + 1); }

const KernelFns& kernelFns(Kernel k) {
    static const KernelFns plain{stepPlain,  fadePlain,  productPlainOnly,  modalPlain,  fadeLowRankPlain,
                                 step2Plain, fade2Plain, fade2LowRankPlain, modal2Plain, modalChunkPlain},
        fma{stepAvx2Fma,  fadeAvx2Fma,  productAvx2Fma,      modalAvx2Fma,  fadeLowRankAvx2Fma,
            step2Avx2Fma, fade2Avx2Fma, fade2LowRankAvx2Fma, modal2Avx2Fma, modalChunkAvx2Fma},
        // The modal arrays are padded to four lanes (MODAL_LANES), so the modal steps run
        // on 256-bit vectors on AVX-512 processors too (every one of them has AVX2 and FMA).
        wide{stepAvx512,  fadeAvx512,  productAvx512,      modalAvx2Fma,  fadeLowRankAvx512,
             step2Avx512, fade2Avx512, fade2LowRankAvx512, modal2Avx2Fma, modalChunkAvx2Fma};
    switch (k) {
    case Kernel::Avx512: return wide;
    case Kernel::Avx2Fma: return fma;
    default: return plain;
    }
}

}   // namespace aor
