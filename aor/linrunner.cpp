// Per-sample stepping of a compiled circuit, with state carried across system swaps
// and a linear crossfade of coefficients (never of state) over fadeLen samples.
#include "aor/linrunner.h"

#include <immintrin.h>

#include <algorithm>

namespace aor {

namespace {

// Rows of the step's matrix for n states: n voltages and the output, padded to four.
inline int rows(int n) { return (n + 1 + 3) & ~3; }

// Lays out sys for the step: column j of colH holds Vh[0..n-1][j] and then Yh[j].
void layout(const LinSys& s, std::vector<double>& colH, std::vector<double>& colU) {
    const int n = s.n, m = rows(n);
    colH.assign(size_t(m) * n, 0.0);
    colU.assign(m, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) colH[size_t(j) * m + i] = s.Vh[size_t(i) * n + j];
        colH[size_t(j) * m + n] = s.Yh[j];
    }
    for (int i = 0; i < n; ++i) colU[i] = s.Vu[i];
    colU[n] = s.Yu;
}

// acc[i] = colU[i]*u + sum_j colH[j*m + i] * h[j] for the m = rows(n) rows, each row adding
// its terms one after another in increasing j. Portable form: four columns per pass,
// written so that the additions stay in that order; the compiler vectorises the rows.
void productPlain(int n, const double* colU, const double* colH, const double* h, double u,
                  double* __restrict acc) {
    const int m = rows(n);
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

// The same product on processors with AVX2 and FMA. Rows go in blocks of nine vectors
// (36 rows: the whole of a 32-state circuit with its output row), then three, then one;
// a block's accumulators stay in registers across all columns, each state value is
// broadcast once per block, and each term is one fused multiply-add (the terms come in
// the same order; each addition rounds once instead of twice).
__attribute__((target("avx2,fma"))) void productFma(int n, const double* colU, const double* colH,
                                                    const double* h, double u, double* __restrict acc) {
    const int m = rows(n);
    const __m256d uu = _mm256_set1_pd(u);
    int r = 0;
    for (; r + 36 <= m; r += 36) {
        __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 0), uu);
        __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 4), uu);
        __m256d a2 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 8), uu);
        __m256d a3 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 12), uu);
        __m256d a4 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 16), uu);
        __m256d a5 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 20), uu);
        __m256d a6 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 24), uu);
        __m256d a7 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 28), uu);
        __m256d a8 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 32), uu);
        const double* c = colH + r;
        for (int j = 0; j < n; ++j, c += m) {
            const __m256d hj = _mm256_broadcast_sd(h + j);
            a0 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 0), hj, a0);
            a1 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 4), hj, a1);
            a2 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 8), hj, a2);
            a3 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 12), hj, a3);
            a4 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 16), hj, a4);
            a5 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 20), hj, a5);
            a6 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 24), hj, a6);
            a7 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 28), hj, a7);
            a8 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 32), hj, a8);
        }
        _mm256_storeu_pd(acc + r + 0, a0);
        _mm256_storeu_pd(acc + r + 4, a1);
        _mm256_storeu_pd(acc + r + 8, a2);
        _mm256_storeu_pd(acc + r + 12, a3);
        _mm256_storeu_pd(acc + r + 16, a4);
        _mm256_storeu_pd(acc + r + 20, a5);
        _mm256_storeu_pd(acc + r + 24, a6);
        _mm256_storeu_pd(acc + r + 28, a7);
        _mm256_storeu_pd(acc + r + 32, a8);
    }
    for (; r + 12 <= m; r += 12) {
        __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 0), uu);
        __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 4), uu);
        __m256d a2 = _mm256_mul_pd(_mm256_loadu_pd(colU + r + 8), uu);
        const double* c = colH + r;
        for (int j = 0; j < n; ++j, c += m) {
            const __m256d hj = _mm256_broadcast_sd(h + j);
            a0 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 0), hj, a0);
            a1 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 4), hj, a1);
            a2 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 8), hj, a2);
        }
        _mm256_storeu_pd(acc + r + 0, a0);
        _mm256_storeu_pd(acc + r + 4, a1);
        _mm256_storeu_pd(acc + r + 8, a2);
    }
    for (; r < m; r += 4) {
        __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(colU + r), uu);
        const double* c = colH + r;
        for (int j = 0; j < n; ++j, c += m)
            a0 = _mm256_fmadd_pd(_mm256_loadu_pd(c), _mm256_broadcast_sd(h + j), a0);
        _mm256_storeu_pd(acc + r, a0);
    }
}

using ProductFn = void (*)(int, const double*, const double*, const double*, double, double*);

ProductFn pickProduct() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? productFma : productPlain;
}

// Chosen once, when the library is loaded.
ProductFn product = pickProduct();

// The trapezoidal state update h' = G2 .* v - h.
__attribute__((target_clones("avx2", "default"))) void advance(int n, const double* g2, const double* v,
                                                               double* __restrict h) {
    for (int i = 0; i < n; ++i) h[i] = g2[i] * v[i] - h[i];
}

}   // namespace

void usePortableProduct(bool portable) { product = portable ? productPlain : pickProduct(); }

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
    layout(sys, colH, colU);
    norm = newNorm;
    if (size_t(sys.n) != hist.size()) {
        hist.assign(sys.n, 0.0);
        vcap.assign(sys.n, 0.0);
    }
    acc.resize(rows(sys.n));
    accPrev.resize(rows(sys.n));
    if (fading && prev.n != sys.n) fading = false;
}

void LinRunner::reserve(int n) {
    const size_t m = size_t(rows(n));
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
    const int n = sys.n;
    double* h = hist.data();
    double* v = vcap.data();
    double* a = acc.data();
    product(n, colU.data(), colH.data(), h, u, a);
    if (fading && fade < 1.0) {
        // Both systems read the same state; their coefficients are blended.
        const double f = fade, d = 1.0 - f;
        double* b = accPrev.data();
        product(n, prevColU.data(), prevColH.data(), h, u, b);
        for (int i = 0; i < n; ++i) v[i] = a[i] * f + b[i] * d;
        const double y = a[n] * f + b[n] * d;
        const double div = f * norm + d * normPrev;
        fade = std::min(1.0 / fadeLen + f, 1.0);
        advance(n, sys.G2.data(), v, h);
        return y / div;
    }
    std::copy_n(a, n, v);
    advance(n, sys.G2.data(), v, h);
    return a[n] / norm;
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
