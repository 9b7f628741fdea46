// Per-sample stepping of a compiled circuit, with state carried across system swaps
// and a linear crossfade of coefficients (never of state) over fadeLen samples.
#include "aor/linrunner.h"

#include <algorithm>

namespace aor {

namespace {

void transpose(const LinSys& s, std::vector<double>& t) {
    const int n = s.n;
    t.resize(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) t[size_t(j) * n + i] = s.Vh[size_t(i) * n + j];
}

// acc[i] = vu[i]*u + sum_j vhT[j*n + i] * h[j], summed in increasing j for every row.
// The inner loops run across rows and vectorise; four columns are taken per pass,
// written so that each row still adds its terms one after another in column order.
__attribute__((target_clones("avx2", "default")))
void capVoltages(int n, const double* vu, const double* vhT, const double* h, double u,
                        double* __restrict acc) {
    for (int i = 0; i < n; ++i) acc[i] = vu[i] * u;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const double h0 = h[j], h1 = h[j + 1], h2 = h[j + 2], h3 = h[j + 3];
        const double* __restrict c0 = vhT + size_t(j) * n;
        const double* __restrict c1 = c0 + n;
        const double* __restrict c2 = c1 + n;
        const double* __restrict c3 = c2 + n;
        for (int i = 0; i < n; ++i) acc[i] = acc[i] + c0[i] * h0 + c1[i] * h1 + c2[i] * h2 + c3[i] * h3;
    }
    for (; j < n; ++j) {
        const double hj = h[j];
        const double* __restrict col = vhT + size_t(j) * n;
        for (int i = 0; i < n; ++i) acc[i] += col[i] * hj;
    }
}

} // namespace

void LinRunner::set(LinSys s, double newNorm, bool crossfade) {
    if (sys.n > 0 && crossfade) {
        prev = std::move(sys);  // sys is replaced right below
        prevVhT.swap(vhT);
        fading = true;
        fade = 0.0;
        normPrev = norm;
    } else {
        fading = false;
        fade = 1.0;
        normPrev = newNorm;
    }
    sys = std::move(s);
    transpose(sys, vhT);
    norm = newNorm;
    if (size_t(sys.n) != hist.size()) {
        hist.assign(sys.n, 0.0);
        vcap.assign(sys.n, 0.0);
    }
    vprev.resize(sys.n);
    if (fading && prev.n != sys.n) fading = false;
}

double LinRunner::step(double u) {
    const int n = sys.n;
    double* h = hist.data();
    double* v = vcap.data();
    if (fading && fade < 1.0) {
        const double f = fade, d = 1.0 - f;
        double y = (sys.Yu * f + prev.Yu * d) * u;
        double* bp = vprev.data();
        capVoltages(n, sys.Vu.data(), vhT.data(), h, u, v);
        capVoltages(n, prev.Vu.data(), prevVhT.data(), h, u, bp);
        for (int i = 0; i < n; ++i) v[i] = v[i] * f + bp[i] * d;
        for (int i = 0; i < n; ++i) y += (sys.Yh[i] * f + prev.Yh[i] * d) * h[i];
        const double div = f * norm + d * normPrev;
        fade = std::min(1.0 / fadeLen + f, 1.0);
        const double* g2 = sys.G2.data();
        for (int i = 0; i < n; ++i) h[i] = g2[i] * v[i] - h[i];
        return y / div;
    }
    double y = sys.Yu * u;
    capVoltages(n, sys.Vu.data(), vhT.data(), h, u, v);
    const double* yh = sys.Yh.data();
    for (int i = 0; i < n; ++i) y += yh[i] * h[i];
    const double* g2 = sys.G2.data();
    for (int i = 0; i < n; ++i) h[i] = g2[i] * v[i] - h[i];
    return y / norm;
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
    (void)order;  // first order only
    const double K = 2.0 * fs;
    const double A0 = a[0] + a[1] * K, A1 = a[0] - a[1] * K;
    const double B0 = b[0] + b[1] * K, B1 = b[0] - b[1] * K;
    bz[0] = B0 / A0;
    bz[1] = B1 / A0;
    az[0] = A0 / A0;
    az[1] = A1 / A0;
}

} // namespace aor
