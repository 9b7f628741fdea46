// Dense LU factorisation with partial pivoting, shared by the compiler (real
// conductances) and the AC analysis (complex admittances); and a small solve in
// extended precision (the modal form's blocks, the equiripple filter designs).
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
#include <cstdint>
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

// The same factorisation for a real matrix of at most 64 rows whose nonzero pattern
// the caller tracks: bit j of rowMask[i] and bit i of colMask[j] are set wherever
// a[i][j] may be nonzero (every other entry is exactly zero). Only those entries are
// visited, so the work follows the circuit's few connections per node instead of
// n^3 / 3; the masks follow the row swaps and the fill-in. The pivots, multipliers and
// updated entries are luFactor's, the same numbers from the same operations; only
// updates by an exact zero are left out. A pivot that is zero or not a number falls
// back to luFactor's treatment of the remaining rows.
inline void luFactorMasked(double* a, int n, int* perm, uint64_t* rowMask, uint64_t* colMask) {
    const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    for (int k = 0; k < n; ++k) {
        const uint64_t below = k + 1 < 64 ? ~uint64_t(0) << (k + 1) : 0;
        // Pivot: row k first (it wins ties, and a column without entries keeps it),
        // then the rows below with an entry in column k, in increasing order.
        int piv = k;
        double best = std::fabs(a[k * n + k]);
        // A diagonal that is not a number loses to any entry, zeros included.
        const uint64_t candidates = best == best ? colMask[k] & below : all & below;
        if (best != best) best = -1.0;
        for (uint64_t rows = candidates; rows; rows &= rows - 1) {
            const int i = __builtin_ctzll(rows);
            const double v = std::fabs(a[i * n + k]);
            if (v > best) {
                best = v;
                piv = i;
            }
        }
        perm[k] = piv;
        if (piv != k) {
            const uint64_t cols = rowMask[k] | rowMask[piv];
            const uint64_t bk = uint64_t(1) << k, bp = uint64_t(1) << piv;
            for (uint64_t c = cols; c; c &= c - 1) {
                const int j = __builtin_ctzll(c);
                std::swap(a[k * n + j], a[piv * n + j]);
                const uint64_t m = colMask[j];
                colMask[j] = (m & ~(bk | bp)) | ((m & bk) ? bp : 0) | ((m & bp) ? bk : 0);
            }
            std::swap(rowMask[k], rowMask[piv]);
        }
        const double p = a[k * n + k];
        if (!(p != 0.0 && p == p)) {
            // A singular column: finish as luFactor would, every row of the rest.
            for (int i = k + 1; i < n; ++i) {
                double* ri = a + i * n;
                const double f = ri[k] / p;
                if (f == 0.0) continue;
                ri[k] = f;
                for (int j = k + 1; j < n; ++j) ri[j] -= f * a[k * n + j];
            }
            for (int i = 0; i < n; ++i) rowMask[i] = colMask[i] = all;
            continue;
        }
        const double* rk = a + k * n;
        const uint64_t upd = rowMask[k] & below;
        for (uint64_t rows = colMask[k] & below; rows; rows &= rows - 1) {
            const int i = __builtin_ctzll(rows);
            double* ri = a + i * n;
            const double f = ri[k] / p;
            if (f == 0.0) continue;
            ri[k] = f;
            for (uint64_t c = upd; c; c &= c - 1) {
                const int j = __builtin_ctzll(c);
                ri[j] -= f * rk[j];
            }
            const uint64_t fill = upd & ~rowMask[i];
            rowMask[i] |= upd;
            for (uint64_t c = fill; c; c &= c - 1) colMask[__builtin_ctzll(c)] |= uint64_t(1) << i;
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

// Solves the s x s system a x = b for r right-hand sides in extended precision, in place
// (a row-major s x s, b row-major s x r; Gaussian elimination with partial pivoting).
// False for a singular a.
inline bool solveSmall(long double* a, int s, long double* b, int r) {
    for (int k = 0; k < s; ++k) {
        int piv = k;
        for (int i = k + 1; i < s; ++i)
            if (std::fabs(a[i * s + k]) > std::fabs(a[piv * s + k])) piv = i;
        if (!(a[piv * s + k] != 0.0L)) return false;
        if (piv != k) {
            for (int j = 0; j < s; ++j) std::swap(a[k * s + j], a[piv * s + j]);
            for (int j = 0; j < r; ++j) std::swap(b[k * r + j], b[piv * r + j]);
        }
        for (int i = k + 1; i < s; ++i) {
            const long double f = a[i * s + k] / a[k * s + k];
            for (int j = k; j < s; ++j) a[i * s + j] -= f * a[k * s + j];
            for (int j = 0; j < r; ++j) b[i * r + j] -= f * b[k * r + j];
        }
    }
    for (int k = s - 1; k >= 0; --k)
        for (int j = 0; j < r; ++j) {
            long double v = b[k * r + j];
            for (int i = k + 1; i < s; ++i) v -= a[k * s + i] * b[i * r + j];
            b[k * r + j] = v / a[k * s + k];
        }
    return true;
}

}   // namespace aor
