// Dense LU factorisation with partial pivoting, shared by the compiler (real
// conductances) and the AC analysis (complex admittances).
//
// Doolittle form in place: the unit lower triangle's multipliers are stored below the
// diagonal, U on and above it. The pivot of column k is the row, among k..n-1, of the
// largest magnitude (modulus for complex entries); the search starts from -1 and
// replaces only when strictly greater, so the lowest row wins a tie. Rows are swapped
// whole. A multiplier that is exactly zero leaves its row alone, which skips most of
// the work on a circuit matrix, where each node touches only a few others. There is
// no test for a zero pivot: a singular circuit yields infinities or NaN.
#pragma once

#include <cmath>
#include <complex>
#include <utility>

namespace aor {

inline double magnitude(double v) { return std::fabs(v); }
inline double magnitude(const std::complex<double>& v) { return std::abs(v); }
inline bool isZero(double v) { return v == 0.0; }
inline bool isZero(const std::complex<double>& v) { return v.real() == 0.0 && v.imag() == 0.0; }

// Factors the n x n row-major matrix a in place; perm[k] receives the row swapped into
// row k at step k.
template <class T>
void luFactor(T* a, int n, int* perm) {
    for (int k = 0; k < n; ++k) {
        int piv = k;
        double best = -1.0;
        for (int i = k; i < n; ++i) {
            const double v = magnitude(a[i * n + k]);
            if (v > best) {
                best = v;
                piv = i;
            }
        }
        perm[k] = piv;
        if (piv != k)
            for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[piv * n + j]);
        const T p = a[k * n + k];
        const T* rk = a + k * n;
        for (int i = k + 1; i < n; ++i) {
            T* ri = a + i * n;
            const T f = ri[k] / p;
            if (isZero(f)) continue;
            ri[k] = f;
            for (int j = k + 1; j < n; ++j) ri[j] -= f * rk[j];
        }
    }
}

// Solves the factored system for one right-hand side r (n entries), in place: the row
// swaps in factorisation order, then forward substitution with the unit lower triangle
// and back substitution with U, each row summing its terms in increasing column order.
template <class T>
void luSolve(const T* a, int n, const int* perm, T* r) {
    for (int i = 0; i < n; ++i)
        if (perm[i] != i) std::swap(r[i], r[perm[i]]);
    for (int i = 1; i < n; ++i) {
        const T* ri = a + i * n;
        T s = T(0);
        for (int k = 0; k < i; ++k) s += ri[k] * r[k];
        r[i] -= s;
    }
    for (int i = n - 1; i >= 0; --i) {
        const T* ri = a + i * n;
        T s = T(0);
        for (int k = i + 1; k < n; ++k) s += ri[k] * r[k];
        r[i] = (r[i] - s) / ri[i];
    }
}

}   // namespace aor
