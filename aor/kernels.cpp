// The runner's portable kernel and the choice among the kernels. The vector kernels
// are kernel_body.h compiled for each instruction set (kernels_avx2.cpp,
// kernels_avx512.cpp), called only where the processor has it.
#include "aor/kernels.h"

#include "aor/kernel_body.h"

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

const KernelFns& kernelFns(Kernel k) {
    static const KernelFns plain{stepPlain, fadePlain, productPlainOnly},
        fma{stepAvx2Fma, fadeAvx2Fma, productAvx2Fma}, wide{stepAvx512, fadeAvx512, productAvx512};
    switch (k) {
    case Kernel::Avx512: return wide;
    case Kernel::Avx2Fma: return fma;
    default: return plain;
    }
}

}   // namespace aor
