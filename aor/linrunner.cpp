// Per-sample stepping of a compiled circuit, with state carried across system swaps
// and a linear crossfade of coefficients (never of state) over fadeLen samples. The
// arithmetic of a step is in kernels.cpp.
#include "aor/linrunner.h"

#include <algorithm>
#include <cmath>

namespace aor {

namespace {

// The most factors a crossfade's difference may have to run as a low-rank correction
// (a pot changes one or two resistors, an equaliser slider two or three).
constexpr int LOW_RANK_MAX = 8;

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
    if (modalOn) leaveModal();
    building = false;
    modalFailed = false;
    lowRank = 0;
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
    if (fading) factorDifference();
}

void LinRunner::factorDifference() {
    // D = the new system's rows minus the old one's, (n + 1) x (n + 1) (the state columns,
    // then the input column), deflated one rank at a time by its longest column.
    lowRank = 0;
    const int n = sys.n, p = n + 1, m = rowsM;
    if (size_t(p) * p > lowWork.capacity() || size_t(LOW_RANK_MAX) * p > lowU.capacity()) return;
    lowWork.resize(size_t(p) * p);
    lowU.resize(size_t(LOW_RANK_MAX) * p);
    lowV.resize(size_t(LOW_RANK_MAX) * p);
    lowT.resize(LOW_RANK_MAX);
    double* D = lowWork.data();
    double big = 0.0;
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < n; ++j) {
            D[i * p + j] = colH[size_t(j) * m + i] - prevColH[size_t(j) * m + i];
            big = std::max(big, std::fabs(colH[size_t(j) * m + i]));
        }
        D[i * p + n] = colU[i] - prevColU[i];
        big = std::max(big, std::fabs(colU[i]));
    }
    // What remains below this is the two compiles' rounding, not a difference.
    const double tol = 1e-12 * big * p;
    for (int r = 0;; ++r) {
        int best = -1;
        double bestSq = tol * tol;
        for (int j = 0; j < p; ++j) {
            double sq = 0.0;
            for (int i = 0; i < p; ++i) sq += D[i * p + j] * D[i * p + j];
            if (sq > bestSq) {
                bestSq = sq;
                best = j;
            }
        }
        if (best < 0) {
            lowRank = r;
            return;
        }
        if (r == LOW_RANK_MAX) return;   // not of low rank: both products run
        double* q = lowU.data() + size_t(r) * p;
        double* v = lowV.data() + size_t(r) * p;
        const double inv = 1.0 / std::sqrt(bestSq);
        for (int i = 0; i < p; ++i) q[i] = D[i * p + best] * inv;
        for (int k = 0; k < p; ++k) {
            double acc = 0.0;
            for (int i = 0; i < p; ++i) acc += q[i] * D[i * p + k];
            v[k] = acc;
        }
        for (int i = 0; i < p; ++i)
            for (int k = 0; k < p; ++k) D[i * p + k] -= q[i] * v[k];
    }
}

double LinRunner::stepLowRank(double u) {
    const int n = sys.n, p = n + 1;
    // V^T z with z = (h, u), before the state moves on.
    for (int r = 0; r < lowRank; ++r) {
        const double* v = lowV.data() + size_t(r) * p;
        double acc = v[n] * u;
        for (int j = 0; j < n; ++j) acc += v[j] * hist[j];
        lowT[r] = acc;
    }
    const StepArgs a{sys.n,         rowsM,       colU.data(), colH.data(),
                     sys.G2.data(), hist.data(), vcap.data(), acc.data()};
    fns->product(a, u);
    const double f = fade, d = 1.0 - f;
    double* A = acc.data();
    for (int r = 0; r < lowRank; ++r) {
        const double* q = lowU.data() + size_t(r) * p;
        const double t = d * lowT[r];
        for (int i = 0; i < p; ++i) A[i] -= q[i] * t;
    }
    for (int i = 0; i < n; ++i) {
        vcap[i] = A[i];
        hist[i] = sys.G2[i] * A[i] - hist[i];
    }
    fade = std::min(1.0 / fadeLen + f, 1.0);
    return A[n] / (f * norm + d * normPrev);
}

bool LinRunner::settle() {
    if (modalOn) return true;
    if (sys.n == 0 || colU.empty() || (fading && fade < 1.0) || modalFailed) return false;
    if (!building) {
        modalBegin(modalWork);
        building = true;
    }
    const int r = modalAdvance(sys, modal, modalWork);
    if (r == 0) return false;
    building = false;
    if (r < 0) {
        modalFailed = true;
        return false;
    }
    const int k = modalStateSize(modal);
    if (size_t(k) > xs.capacity()) {
        modalFailed = true;
        return false;
    }
    xs.resize(k);
    xsPrev.assign(k, 0.0);
    modalFromDense(modal, hist.data(), xs.data());
    lastU = 0.0;
    fading = false;
    fade = 1.0;
    modalOn = true;
    return true;
}

void LinRunner::leaveModal() {
    // The dense state from the modal one, and the capacitor voltages of the last step
    // from the state before it and the last input.
    const int n = sys.n;
    modalToDense(modal, xs.data(), hist.data());
    double* hPrev = lowWork.data();
    modalToDense(modal, xsPrev.data(), hPrev);
    for (int i = 0; i < n; ++i) {
        double v = sys.Vu[i] * lastU;
        for (int j = 0; j < n; ++j) v += sys.Vh[size_t(i) * n + j] * hPrev[j];
        vcap[i] = v;
    }
    modalOn = false;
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
    const size_t p = size_t(n) + 1;
    lowWork.reserve(p * p);
    lowU.reserve(LOW_RANK_MAX * p);
    lowV.reserve(LOW_RANK_MAX * p);
    lowT.reserve(LOW_RANK_MAX);
    reserveModal(modal, n);
    modalWork.reserve(n);
    xs.reserve(size_t(n) + 3 * MODAL_LANES);
    xsPrev.reserve(size_t(n) + 3 * MODAL_LANES);
}

void reserveSys(LinSys& s, int n) {
    s.Vh.reserve(size_t(n) * n);
    s.Vu.reserve(n);
    s.G2.reserve(n);
    s.Yh.reserve(n);
}

double LinRunner::step(double u) {
    if (modalOn) {
        const double y = modalStep(modal, xs.data(), xsPrev.data(), u);
        xs.swap(xsPrev);
        lastU = u;
        return y / norm;
    }
    if (colU.empty()) return sys.Yu * u / norm;   // nothing installed yet
    const StepArgs a{sys.n,         rowsM,       colU.data(), colH.data(),
                     sys.G2.data(), hist.data(), vcap.data(), acc.data()};
    if (fading && fade < 1.0) {
        if (lowRank > 0) return stepLowRank(u);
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
    std::fill(xs.begin(), xs.end(), 0.0);
    std::fill(xsPrev.begin(), xsPrev.end(), 0.0);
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
