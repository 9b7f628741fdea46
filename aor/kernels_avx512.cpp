// The AVX-512 kernel (this unit is compiled with -mavx512f; see kernel_body.h). Blocks
// of five vectors of eight rows hold a whole 32-state circuit with its output row
// (40 rows).
#include <immintrin.h>

#include "aor/kernel_body.h"

namespace aor {

namespace {
struct Zmm {
    using V = __m512d;
    static constexpr int W = 8, BIG = 5, MID = 2;
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static V set1(double x) { return _mm512_set1_pd(x); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
};
}   // namespace

double stepAvx512(const StepArgs& a, double u) { return kernel_body::step<Zmm>(a, u); }
double fadeAvx512(const StepArgs& a, const double* pu, const double* ph, double* pacc, double u, double f) {
    return kernel_body::fade<Zmm>(a, pu, ph, pacc, u, f);
}

void productAvx512(const StepArgs& a, double u) { kernel_body::productOnly<Zmm>(a, u); }

}   // namespace aor
