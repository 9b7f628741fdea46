// Per-sample stepping of a compiled circuit, with state carried across system swaps
// and a linear crossfade of coefficients (never of state) over fadeLen samples. The
// arithmetic of a step is in kernels.cpp.
#include "aor/linrunner.h"

#include <algorithm>

namespace aor {

namespace {

// Lays out sys for the step (see kernels.h): column j of colH holds Vh[0..n-1][j] and
// then Yh[j], in m rows; colU holds Vu and then Yu.
void layout(const LinSys& s, int m, std::vector<double>& colH, std::vector<double>& colU) {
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

void LinRunner::swapIn(LinSys& s, double newNorm, bool crossfade) {
    if (sys.n > 0 && crossfade) {
        std::swap(prev, sys);   // the old system runs on for the crossfade
        prevColH.swap(colH);
        prevColU.swap(colU);
        fading = true;
        fade = 0.0;
        normPrev = norm;
    } else {
        fading = false;
        fade = 1.0;
        normPrev = newNorm;
    }
    std::swap(sys, s);   // s takes the storage that is no longer needed
    rowsM = kernelRows(kernel, sys.n);
    layout(sys, rowsM, colH, colU);
    norm = newNorm;
    if (size_t(sys.n) != hist.size()) {
        hist.assign(sys.n, 0.0);
        vcap.assign(sys.n, 0.0);
    }
    acc.resize(kernelRows(kernel, sys.n));
    accPrev.resize(kernelRows(kernel, sys.n));
    if (fading && prev.n != sys.n) fading = false;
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
}

void reserveSys(LinSys& s, int n) {
    s.Vh.reserve(size_t(n) * n);
    s.Vu.reserve(n);
    s.G2.reserve(n);
    s.Yh.reserve(n);
}

double LinRunner::step(double u) {
    if (colU.empty()) return sys.Yu * u / norm;   // nothing installed yet
    const StepArgs a{sys.n,         rowsM,       colU.data(), colH.data(),
                     sys.G2.data(), hist.data(), vcap.data(), acc.data()};
    if (fading && fade < 1.0) {
        // Both systems read the same state; their rows are blended.
        const double f = fade, d = 1.0 - f;
        const double y = fns->fade(a, prevColU.data(), prevColH.data(), accPrev.data(), u, f);
        fade = std::min(1.0 / fadeLen + f, 1.0);
        return y / (f * norm + d * normPrev);
    }
    return fns->step(a, u) / norm;
}

void LinRunner::useKernel(Kernel k) {
    if (!kernelSupported(k) || k == kernel) return;
    kernel = k;
    fns = &kernelFns(kernel);
    rowsM = kernelRows(kernel, sys.n);
    layout(sys, rowsM, colH, colU);
    if (prev.n > 0) layout(prev, kernelRows(kernel, prev.n), prevColH, prevColU);
    acc.resize(kernelRows(kernel, sys.n));
    accPrev.resize(kernelRows(kernel, sys.n));
}

void LinRunner::reset() {
    std::fill(hist.begin(), hist.end(), 0.0);
    std::fill(vcap.begin(), vcap.end(), 0.0);
    fading = false;
    fade = 1.0;
}

void LinRunner::rebase(const std::vector<double>& oldG2) {
    if (oldG2.size() != size_t(sys.n)) return;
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
