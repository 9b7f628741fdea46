/*
 * Substitutes for s in an analog transfer function, multiplies out the fractions to get filter
 * coefficients, and evaluates such a filter's polynomial ratio at one frequency.
 */
#include "model/iir.h"

namespace k70 {

Iir designIir(const double* num, const double* den, int N, double fs) {
    Iir f;
    if (N < 0 || N > 4) return f;
    const double K = 2.0 * fs;
    double B[5] = {0, 0, 0, 0, 0};
    double A[5] = {0, 0, 0, 0, 0};
    double Kk = 1.0;
    for (int k = 0; k <= N; ++k) {
        // Coefficients of (1 - z^-1)^k (1 + z^-1)^(N-k), in powers of z^-1.
        double c[5] = {1, 0, 0, 0, 0};
        int deg = 0;
        for (int m = 0; m < N; ++m) {
            const double sgn = m < k ? -1.0 : 1.0;
            // Going downward keeps c[i - 1] at its old value; N = 2, k = 1 gives 1, -1, then 1, 0,
            // -1.
            for (int i = deg + 1; i > 0; --i) c[i] += sgn * c[i - 1];
            ++deg;
        }
        for (int i = 0; i <= N; ++i) {
            B[i] += num[k] * Kk * c[i];
            A[i] += den[k] * Kk * c[i];
        }
        Kk *= K;
    }
    f.order = N;
    for (int i = 0; i <= N; ++i) {
        // Dividing both by A[0] makes a[0] 1, which Iir::run assumes by never dividing.
        f.b[i] = B[i] / A[0];
        f.a[i] = A[i] / A[0];
    }
    return f;
}

std::complex<double> iirResponse(const Iir& f, double freq, double fs) {
    const std::complex<double> zi = std::polar(1.0, -2.0 * 3.141592653589793 * freq / fs);   // z^-1
    std::complex<double> num = 0.0, den = 0.0, zk = 1.0;
    // zk holds z^-k, starting from 1.
    for (int k = 0; k <= f.order; ++k, zk *= zi) {
        num += f.b[k] * zk;
        den += f.a[k] * zk;
    }
    return num / den;
}

}   // namespace k70
