// The AVX-512 kernel (this unit is compiled with -mavx512f; see kernel_body.h). Blocks
// of five vectors of eight rows hold a whole 32-state circuit with its output row
// (40 rows), and a crossfade's two systems side by side (ten of its 32 registers).
#include <immintrin.h>

#include "aor/kernel_body.h"

namespace aor {

namespace {
struct Zmm {
    using V = __m512d;
    static constexpr int W = 8, BIG = 5, MID = 2, FUSE = 5;
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
// GCC 12's AVX-512 headers build these casts and extracts on an "undefined" vector that
// its flow analysis then reports as uninitialised: a false alarm inside the intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
    static double hsum(V v) {
        // Halves added pairwise in registers: (0+4, 1+5, 2+6, 3+7), then as AVX2 does.
        const __m256d hi = _mm512_castpd512_pd256(_mm512_shuffle_f64x2(v, v, 0x4E));   // halves swapped
        const __m256d s4 = _mm256_add_pd(_mm512_castpd512_pd256(v), hi);
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
        return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    }
#pragma GCC diagnostic pop
};
}   // namespace

double stepAvx512(const StepArgs& a, double u) { return kernel_body::step<Zmm>(a, u); }
double fadeAvx512(const StepArgs& a, const double* pu, const double* ph, double*, double u, double f) {
    return kernel_body::fade<Zmm>(a, pu, ph, u, f);   // the rows blend in registers: no scratch
}

void productAvx512(const StepArgs& a, double u) { kernel_body::productOnly<Zmm>(a, u); }

double fadeLowRankAvx512(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d) {
    return kernel_body::fadeLowRank<Zmm>(a, u, U, Vt, r, d);
}

void step2Avx512(const Step2Args& a, double u0, double u1, double* y) {
    kernel_body::step2<Zmm>(a, u0, u1, y);
}
void fade2Avx512(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                 double u1, double f, double* y) {
    kernel_body::fade2<Zmm>(a, pU0, pU1, pH, u0, u1, f, y);
}
void fade2LowRankAvx512(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                        double d, double* y) {
    kernel_body::fade2LowRank<Zmm>(a, u0, u1, U, Vt, r, d, y);
}

}   // namespace aor
