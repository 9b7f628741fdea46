#include "model/halfband.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "aor/dense.h"

namespace k70 {

namespace {

constexpr double PI = 3.141592653589793;

// out[j] = sum over q < T of t[q] x[j + q], for j < n. With symmetric taps this is the
// convolution of x with t at n consecutive positions. x must stay readable three
// entries beyond the last one used (the lines keep that much padding).
void firPlain(const double* t, int T, const double* x, int n, double* out) {
    for (int j = 0; j < n; ++j) {
        double acc[4] = {0, 0, 0, 0};
        int q = 0;
        for (; q + 4 <= T; q += 4)
            for (int k = 0; k < 4; ++k) acc[k] += t[q + k] * x[j + q + k];
        for (; q < T; ++q) acc[0] += t[q] * x[j + q];
        out[j] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
}

// The same on processors with AVX2 and FMA. Up to four outputs at a time run in the
// four lanes of a vector, each tap broadcast once; a single output is one long product
// in sixteen lanes. Two or four accumulators alternate, so that the fused multiply-adds
// overlap instead of waiting for each other.
__attribute__((target("avx2,fma"))) void firFma(const double* t, int T, const double* x, int n, double* out) {
    int j = 0;
    // Eight outputs at a time: two vectors of four, each with two accumulators (even
    // taps, odd taps). Tap q reads the windows x[j + q ..] and x[j + q + 4 ..]; the
    // second is the first of tap q + 4, so it stays in a register for four taps and
    // each tap loads one vector instead of two.
    for (; j + 8 <= n; j += 8) {
        const double* xj = x + j;
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
        __m256d p0 = _mm256_loadu_pd(xj), p1 = _mm256_loadu_pd(xj + 1);
        __m256d p2 = _mm256_loadu_pd(xj + 2), p3 = _mm256_loadu_pd(xj + 3);
        int q = 0;
        for (; q + 4 <= T; q += 4) {
            const __m256d c0 = _mm256_loadu_pd(xj + q + 4), c1 = _mm256_loadu_pd(xj + q + 5);
            const __m256d c2 = _mm256_loadu_pd(xj + q + 6), c3 = _mm256_loadu_pd(xj + q + 7);
            const __m256d t0 = _mm256_broadcast_sd(t + q), t1 = _mm256_broadcast_sd(t + q + 1);
            const __m256d t2 = _mm256_broadcast_sd(t + q + 2), t3 = _mm256_broadcast_sd(t + q + 3);
            a0 = _mm256_fmadd_pd(t0, p0, a0);
            b0 = _mm256_fmadd_pd(t0, c0, b0);
            a1 = _mm256_fmadd_pd(t1, p1, a1);
            b1 = _mm256_fmadd_pd(t1, c1, b1);
            a0 = _mm256_fmadd_pd(t2, p2, a0);
            b0 = _mm256_fmadd_pd(t2, c2, b0);
            a1 = _mm256_fmadd_pd(t3, p3, a1);
            b1 = _mm256_fmadd_pd(t3, c3, b1);
            p0 = c0;
            p1 = c1;
            p2 = c2;
            p3 = c3;
        }
        for (; q + 2 <= T; q += 2) {
            const __m256d t0 = _mm256_broadcast_sd(t + q), t1 = _mm256_broadcast_sd(t + q + 1);
            a0 = _mm256_fmadd_pd(t0, _mm256_loadu_pd(x + j + q), a0);
            b0 = _mm256_fmadd_pd(t0, _mm256_loadu_pd(x + j + 4 + q), b0);
            a1 = _mm256_fmadd_pd(t1, _mm256_loadu_pd(x + j + q + 1), a1);
            b1 = _mm256_fmadd_pd(t1, _mm256_loadu_pd(x + j + 4 + q + 1), b1);
        }
        if (q < T) {
            const __m256d t0 = _mm256_broadcast_sd(t + q);
            a0 = _mm256_fmadd_pd(t0, _mm256_loadu_pd(x + j + q), a0);
            b0 = _mm256_fmadd_pd(t0, _mm256_loadu_pd(x + j + 4 + q), b0);
        }
        _mm256_storeu_pd(out + j, _mm256_add_pd(a0, a1));
        _mm256_storeu_pd(out + j + 4, _mm256_add_pd(b0, b1));
    }
    // Then four at a time, with four accumulators.
    for (; j + 2 <= n; j += 4) {
        __m256d a[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        int q = 0;
        for (; q + 4 <= T; q += 4)
            for (int k = 0; k < 4; ++k)
                a[k] = _mm256_fmadd_pd(_mm256_broadcast_sd(t + q + k), _mm256_loadu_pd(x + j + q + k), a[k]);
        for (; q < T; ++q)
            a[0] = _mm256_fmadd_pd(_mm256_broadcast_sd(t + q), _mm256_loadu_pd(x + j + q), a[0]);
        alignas(32) double r[4];
        _mm256_store_pd(r, _mm256_add_pd(_mm256_add_pd(a[0], a[1]), _mm256_add_pd(a[2], a[3])));
        for (int k = 0; k < 4 && j + k < n; ++k) out[j + k] = r[k];
    }
    for (; j < n; ++j) {
        __m256d a[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        const double* xj = x + j;
        int q = 0;
        for (; q + 16 <= T; q += 16)
            for (int k = 0; k < 4; ++k)
                a[k] = _mm256_fmadd_pd(_mm256_loadu_pd(t + q + 4 * k), _mm256_loadu_pd(xj + q + 4 * k), a[k]);
        for (; q + 4 <= T; q += 4)
            a[0] = _mm256_fmadd_pd(_mm256_loadu_pd(t + q), _mm256_loadu_pd(xj + q), a[0]);
        const __m256d s4 = _mm256_add_pd(_mm256_add_pd(a[0], a[1]), _mm256_add_pd(a[2], a[3]));
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
        double r = _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
        for (; q < T; ++q) r += t[q] * xj[q];
        out[j] = r;
    }
}

using FirFn = void (*)(const double*, int, const double*, int, double*);

FirFn pickFir() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? firFma : firPlain;
}

const FirFn fir = pickFir();

}   // namespace

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = 0.25 * x * x;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

namespace {

// The largest |H| from the stopband edge to half the rate.
double stopbandPeak(const Halfband& hb, double width) {
    double peak = 0.0;
    const int steps = 4000;
    for (int k = 0; k <= steps; ++k) {
        const double f = 0.25 + width / 2 + (0.25 - width / 2) * k / steps;
        peak = std::fmax(peak, std::fabs(halfbandResponse(hb, f)));
    }
    return peak;
}

// The equiripple halfband with a given K (Remez exchange).
//
// With theta = 2 pi f, the response is H = 0.5 + F(theta), F = sum over j = 0 .. K of
// a_j cos((2j + 1) theta), a_j = 2 h[K - j]; F(pi - theta) = -F(theta) mirrors the
// passband error F - 0.5 into the stopband, so one minimax problem on the passband
// [0, theta_p] sets both. DC is held exact (a_0 = 0.5 - the other a_j, both polyphase
// branches pass DC at unity), which leaves F - 0.5 = sum over j >= 1 of a_j psi_j - g,
// psi_j = cos((2j + 1) theta) - cos(theta), g = (1 - cos(theta)) / 2. In x = cos(theta)
// the psi_j span x (x^2 - 1) times the polynomials of degree K - 1 in x^2, a Haar
// system on the passband without DC: the best approximation's error alternates at K + 1
// points, and the exchange finds them, starting from points crowded towards the band
// edge where they end up.
Halfband remezHalfband(int K, double width) {
    Halfband hb;
    hb.K = K;
    hb.h.assign(size_t(2 * K + 2), 0.0);
    const double tp = 2.0 * PI * (0.25 - width / 2);
    std::vector<double> a(size_t(K + 1), 0.0);
    a[0] = 0.5;
    if (K > 0) {
        const int R = K + 1, G = 32 * R;   // reference points; grid
        std::vector<double> ref(static_cast<size_t>(R)), grid(static_cast<size_t>(G)), err(grid.size());
        std::vector<long double> A(static_cast<size_t>(R * R)), b(static_cast<size_t>(R));
        for (int i = 0; i < R; ++i) ref[size_t(i)] = tp * std::sin(0.5 * PI * (i + 1) / R);
        for (int g = 0; g < G; ++g) grid[size_t(g)] = tp * (g + 1) / G;
        auto error = [&](double t) {   // F - 0.5 with the current a
            // cos((2j + 3) t) = 2 cos(2t) cos((2j + 1) t) - cos((2j - 1) t)
            const double c1 = std::cos(t), c2 = 2.0 * std::cos(2.0 * t);
            double prev = c1, now = c2 * c1 - c1, e = -0.5 * (1.0 - c1);
            for (int j = 1; j <= K; ++j) {
                e += a[size_t(j)] * (now - c1);
                const double next = c2 * now - prev;
                prev = now;
                now = next;
            }
            return e;
        };
        for (int iter = 0; iter < 60; ++iter) {
            for (int i = 0; i < R; ++i) {
                const double t = ref[size_t(i)];
                for (int j = 1; j <= K; ++j) A[size_t(i) * R + j - 1] = std::cos((2 * j + 1) * t) - std::cos(t);
                A[size_t(i) * R + K] = i % 2 ? 1.0L : -1.0L;   // (-1)^(i+1) E on the left
                b[size_t(i)] = 0.5L * (1.0L - std::cos((long double)t));
            }
            if (!aor::solveSmall(A.data(), R, b.data(), 1)) break;
            for (int j = 1; j <= K; ++j) a[size_t(j)] = double(b[size_t(j - 1)]);
            const double E = std::fabs(double(b[size_t(K)]));
            // The grid's local extrema of the error, the band edge included; of each run of
            // one sign the largest; then the K + 1 that alternate with the largest |error|.
            for (int g = 0; g < G; ++g) err[size_t(g)] = error(grid[size_t(g)]);
            std::vector<int> ext;
            for (int g = 0; g < G; ++g) {
                const double e = std::fabs(err[size_t(g)]);
                const bool left = g == 0 || e >= std::fabs(err[size_t(g - 1)]);
                const bool right = g == G - 1 || e >= std::fabs(err[size_t(g + 1)]);
                if (!(left && right)) continue;
                if (!ext.empty() && (err[size_t(ext.back())] > 0) == (err[size_t(g)] > 0)) {
                    if (e > std::fabs(err[size_t(ext.back())])) ext.back() = g;
                } else {
                    ext.push_back(g);
                }
            }
            while (int(ext.size()) > R) {
                if (std::fabs(err[size_t(ext.front())]) < std::fabs(err[size_t(ext.back())])) ext.erase(ext.begin());
                else ext.pop_back();
            }
            if (int(ext.size()) < R) break;
            double peak = 0.0;
            for (int i = 0; i < R; ++i) {
                ref[size_t(i)] = grid[size_t(ext[size_t(i)])];
                peak = std::fmax(peak, std::fabs(err[size_t(ext[size_t(i)])]));
            }
            if (peak <= E * (1.0 + 1e-6)) break;
        }
        double rest = 0.0;
        for (int j = 1; j <= K; ++j) rest += a[size_t(j)];
        a[0] = 0.5 - rest;
    }
    for (int j = 0; j <= K; ++j) {
        hb.h[size_t(K - j)] = 0.5 * a[size_t(j)];
        hb.h[size_t(K + 1 + j)] = 0.5 * a[size_t(j)];
    }
    return hb;
}

}   // namespace

namespace {

Halfband searchHalfband(double width, double attenDb, bool evenK) {
    // The search starts a step below the usual estimate of an equiripple length,
    // (A - 13) / (14.6 width) + 1 taps; K grows until the stopband holds.
    const double n = (attenDb - 13.0) / (14.6 * width) + 1.0;
    int K = std::max(0, int(std::ceil((n - 3.0) / 4.0)) - 1);
    if (evenK && K % 2) --K;
    const double limit = std::pow(10.0, -attenDb / 20.0);
    for (;;) {
        Halfband hb = remezHalfband(K, width);
        if (stopbandPeak(hb, width) <= limit || K > 1000) return hb;
        K += evenK ? 2 : 1;
    }
}

// Designs already made in this process. A design takes milliseconds (some ten for the
// first stage's), and every channel of every instance asks for the same few when the host
// activates it, from whichever thread the host activates on.
struct DesignMemo {
    struct Entry {
        double width, attenDb;
        bool evenK;
        Halfband hb;
    };
    std::mutex lock;
    std::vector<Entry> entries;
};

DesignMemo& designMemo() {
    static DesignMemo memo;
    return memo;
}

// Beyond this many designs (a host running at many rates) the memo starts again.
constexpr size_t MEMO_SIZE = 64;

}   // namespace

Halfband designHalfband(double width, double attenDb, bool evenK) {
    DesignMemo& memo = designMemo();
    {
        std::lock_guard<std::mutex> hold(memo.lock);
        for (const DesignMemo::Entry& e : memo.entries)
            if (e.width == width && e.attenDb == attenDb && e.evenK == evenK) return e.hb;
    }
    Halfband hb = searchHalfband(width, attenDb, evenK);
    std::lock_guard<std::mutex> hold(memo.lock);
    if (memo.entries.size() >= MEMO_SIZE) memo.entries.clear();
    memo.entries.push_back({width, attenDb, evenK, hb});
    return hb;
}

int halfbandK(double width, double attenDb, bool evenK) { return designHalfband(width, attenDb, evenK).K; }

double halfbandResponse(const Halfband& hb, double f) {
    // The taps pair up at odd distances m = 2j + 1 from the centre: H = 0.5 + 2 sum
    // h(m) cos(m theta), with cos((2j + 3) theta) = 2 cos(2 theta) cos((2j + 1) theta)
    // - cos((2j - 1) theta).
    const double theta = 2.0 * PI * f, c2 = 2.0 * std::cos(2.0 * theta);
    double prev = std::cos(theta), now = prev;   // cos(-theta), cos(theta)
    double H = 0.5;
    for (int j = 0; j <= hb.K; ++j) {
        H += 2.0 * hb.h[size_t(hb.K - j)] * now;
        const double next = c2 * now - prev;
        prev = now;
        now = next;
    }
    return H;
}

// Room for this many blocks in a history line before its tail moves to the front.
constexpr int LINE_ROOM = 64;
// Entries after the end that a four-lane product may read (and ignore).
constexpr int LINE_PAD = 4;

void Interpolator::init(const Halfband& hb, int maxIn) {
    K = hb.K;
    taps.resize(hb.h.size());
    for (size_t i = 0; i < taps.size(); ++i) taps[i] = 2.0 * hb.h[i];
    line.assign(size_t(2 * K + 1 + LINE_ROOM * maxIn + LINE_PAD), 0.0);
    w = 2 * K + 1;
}

void Interpolator::run(const double* in, int n, double* out) {
    const int hist = 2 * K + 1, T = 2 * K + 2;
    if (w + n > int(line.size()) - LINE_PAD) {
        std::memmove(line.data(), line.data() + w - hist, sizeof(double) * size_t(hist));
        w = hist;
    }
    double* x = line.data() + w;
    for (int j = 0; j < n; ++j) x[j] = in[j];
    w += n;
    // Even outputs: the FIR over the window that ends at each new input (the taps are
    // symmetric, so the window is read oldest first). Odd outputs: the input K back.
    double even[8];
    for (int j0 = 0; j0 < n; j0 += 8) {
        const int m = n - j0 < 8 ? n - j0 : 8;
        fir(taps.data(), T, x + j0 - hist, m, even);
        for (int j = 0; j < m; ++j) {
            out[2 * (j0 + j)] = even[j];
            out[2 * (j0 + j) + 1] = x[j0 + j - K];
        }
    }
}

void Interpolator::clear() {
    for (double& v : line) v = 0.0;
    w = 2 * K + 1;
}

void Decimator::init(const Halfband& hb, int maxOut) {
    K = hb.K;
    taps = hb.h;
    even.assign(size_t(2 * K + 1 + LINE_ROOM * maxOut + LINE_PAD), 0.0);
    odd.assign(even.size(), 0.0);
    w = 2 * K + 1;
    carry = 0.0;
}

void Decimator::run(const double* in, int n, double* out) {
    const int hist = 2 * K + 1, T = 2 * K + 2;
    if (w + n > int(even.size()) - LINE_PAD) {
        std::memmove(even.data(), even.data() + w - hist, sizeof(double) * size_t(hist));
        std::memmove(odd.data(), odd.data() + w - hist, sizeof(double) * size_t(hist));
        w = hist;
    }
    double* e = even.data() + w;
    double* o = odd.data() + w;
    for (int j = 0; j < n; ++j) {
        o[j] = j == 0 ? carry : in[2 * j - 1];
        e[j] = in[2 * j];
    }
    carry = in[2 * n - 1];
    w += n;
    fir(taps.data(), T, e - hist, n, out);
    for (int j = 0; j < n; ++j) out[j] += 0.5 * o[j - K];
}

void Decimator::clear() {
    for (double& v : even) v = 0.0;
    for (double& v : odd) v = 0.0;
    w = 2 * K + 1;
    carry = 0.0;
}

}   // namespace k70
