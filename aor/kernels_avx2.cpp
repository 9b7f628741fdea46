// The AVX2 + FMA kernel (this unit is compiled with -mavx2 -mfma; see kernel_body.h).
// Blocks of nine vectors of four rows hold a whole 32-state circuit with its output
// row (36 rows).
#include <immintrin.h>

#include "aor/kernel_body.h"

namespace aor {

namespace {
struct Ymm {
    using V = __m256d;
    static constexpr int W = 4, BIG = 9, MID = 3;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
};
}   // namespace

double stepAvx2Fma(const StepArgs& a, double u) { return kernel_body::step<Ymm>(a, u); }
double fadeAvx2Fma(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f) {
    return kernel_body::fade<Ymm>(a, pu, ph, pacc, u, f);
}

void productAvx2Fma(const StepArgs& a, double u) { kernel_body::productOnly<Ymm>(a, u); }

}   // namespace aor
