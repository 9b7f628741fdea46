// Direct-form-II-transposed IIR filter of order 0..4, designed from an analog
// prototype by the bilinear transform (no prewarping).
#pragma once

#include <complex>

namespace k70 {

struct Iir {
    int order = 0;                   // 0 passes the input through
    double b[5] = {0, 0, 0, 0, 0};   // numerator, z^0 .. z^-4
    double a[5] = {1, 0, 0, 0, 0};   // denominator, a[0] = 1 (not used)
    double z[5] = {0, 0, 0, 0, 0};   // state; order n uses z[0..n-1]

    double run(double x) {
        // Straight-line code for each order the stage uses; the same operations as the
        // general loop below, in the same order.
        switch (order) {
        case 1: return runN<1>(x);
        case 2: return runN<2>(x);
        case 4: return runN<4>(x);
        default: break;
        }
        const int n = order;
        if (n <= 0) return x;
        const double y = b[0] * x + z[0];
        for (int k = 1; k < n; ++k) z[k - 1] = b[k] * x + z[k] - a[k] * y;
        z[n - 1] = b[n] * x - a[n] * y;
        return y;
    }

    template <int N>
    double runN(double x) {
        const double y = b[0] * x + z[0];
        for (int k = 1; k < N; ++k) z[k - 1] = b[k] * x + z[k] - a[k] * y;
        z[N - 1] = b[N] * x - a[N] * y;
        return y;
    }

    void clear() {
        for (double& v : z) v = 0.0;
    }
};

// The digital filter for H(s) = sum num[k] s^k / sum den[k] s^k (order N, arrays of
// N + 1 entries in ascending powers of s) at sample rate fs, with s = 2 fs (1 - z^-1)/(1 + z^-1).
// State starts at zero. N outside 0..4 gives an order-0 (pass-through) filter.
Iir designIir(const double* num, const double* den, int N, double fs);

// The filter's response at frequency f (Hz) for sample rate fs: B(z) / A(z) on the unit
// circle, z = e^(j 2 pi f / fs).
std::complex<double> iirResponse(const Iir& f, double freq, double fs);

}   // namespace k70
