// The AVX2 + FMA kernel (this unit is compiled with -mavx2 -mfma; see kernel_body.h).
// Blocks of nine vectors of four rows hold a whole 32-state circuit with its output
// row (36 rows); a crossfade's two systems side by side take three at a time (sixteen
// registers: more would spill).
#include <immintrin.h>

#include "aor/kernel_body.h"

namespace aor {

namespace {
struct Ymm {
    using V = __m256d;
    static constexpr int W = 4, BIG = 9, MID = 3, FUSE = 3;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static double hsum(V v) {
        const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    }
};
}   // namespace

double stepAvx2Fma(const StepArgs& a, double u) { return kernel_body::step<Ymm>(a, u); }
double fadeAvx2Fma(const StepArgs& a, const double* pu, const double* ph, double*, double u, double f) {
    return kernel_body::fade<Ymm>(a, pu, ph, u, f);   // the rows blend in registers: no scratch
}

void productAvx2Fma(const StepArgs& a, double u) { kernel_body::productOnly<Ymm>(a, u); }

double modalAvx2Fma(const ModalArgs& a, const double* x, double* y, double u) {
    return kernel_body::modalStep<Ymm>(a, x, y, u);
}

double fadeLowRankAvx2Fma(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d) {
    return kernel_body::fadeLowRank<Ymm>(a, u, U, Vt, r, d);
}

void step2Avx2Fma(const Step2Args& a, double u0, double u1, double* y) {
    kernel_body::step2<Ymm>(a, u0, u1, y);
}
void fade2Avx2Fma(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                  double u1, double f, double* y) {
    kernel_body::fade2<Ymm>(a, pU0, pU1, pH, u0, u1, f, y);
}
void fade2LowRankAvx2Fma(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                         double d, double* y) {
    kernel_body::fade2LowRank<Ymm>(a, u0, u1, U, Vt, r, d, y);
}

void modal2Avx2Fma(const ModalArgs& a, const double* x, double* y, double u0, double u1, double* out) {
    kernel_body::modalStep2<Ymm>(a, x, y, u0, u1, out);
}

void modalChunkAvx2Fma(const ChunkArgs& a, const double* x, double* xNext, const double* u, double* y) {
    kernel_body::modalChunk<Ymm, 4>(a, x, xNext, u, y);   // eight accumulators of the sixteen registers
}

}   // namespace aor
