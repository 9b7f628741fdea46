#include "model/biquad.h"

#include <cmath>

namespace k70 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr int FIT_POINTS = 96;

// The three basis functions of a squared magnitude at normalised angular frequency w.
void basis(double w, double& p0, double& p1, double& p2) {
    const double s = std::sin(0.5 * w);
    p1 = s * s;
    p0 = 1.0 - p1;
    p2 = 4.0 * p0 * p1;
}

}   // namespace

std::complex<double> biquadResponse(const Biquad& q, double f, double fs) {
    const std::complex<double> zi = std::polar(1.0, -2.0 * PI * f / fs);
    return (q.b0 + zi * (q.b1 + zi * q.b2)) / (1.0 + zi * (q.a1 + zi * q.a2));
}

void matchedPoles(double d0, double d1, double d2, double fs, double* a1, double* a2) {
    const double T = 1.0 / fs;
    if (d2 == 0.0) {
        *a1 = -std::exp(-d0 / d1 * T);
        *a2 = 0.0;
        return;
    }
    const double re = -d1 / (2.0 * d2);
    const double disc = re * re - d0 / d2;
    if (disc < 0.0) {
        // A complex pair re +- j im: z = e^(re T) e^(+-j im T).
        const double r = std::exp(re * T), th = std::sqrt(-disc) * T;
        *a1 = -2.0 * r * std::cos(th);
        *a2 = r * r;
    } else {
        const double p1 = std::exp((re + std::sqrt(disc)) * T), p2 = std::exp((re - std::sqrt(disc)) * T);
        *a1 = -(p1 + p2);
        *a2 = p1 * p2;
    }
}

Biquad fitMagnitude(double a1, double a2, const PowerFn& target, double fs, double lo, double hi) {
    // The denominator's squared magnitude in the same basis.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2), A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2),
                 A2 = -4.0 * a2;
    const double B0 = A0 * target(0.0);
    double B1 = A1 * target(0.5 * fs), B2 = 0.0;
    // B1 and B2 by least squares of the relative error: each point asks B.p = t (A.p),
    // weighted by 1 / (t A.p)^2; their normal equations.
    double s11 = 0.0, s12 = 0.0, s22 = 0.0, r1 = 0.0, r2 = 0.0;
    for (int k = 0; k < FIT_POINTS; ++k) {
        const double f = lo * std::pow(hi / lo, k / (FIT_POINTS - 1.0));
        double p0, p1, p2;
        basis(2.0 * PI * f / fs, p0, p1, p2);
        const double want = target(f) * (A0 * p0 + A1 * p1 + A2 * p2);
        if (!(want > 0.0)) continue;
        const double wgt = 1.0 / (want * want);
        const double rest = want - B0 * p0;
        s11 += wgt * p1 * p1;
        s12 += wgt * p1 * p2;
        s22 += wgt * p2 * p2;
        r1 += wgt * p1 * rest;
        r2 += wgt * p2 * rest;
    }
    const double det = s11 * s22 - s12 * s12;
    if (det > 0.0) {
        B1 = (r1 * s22 - r2 * s12) / det;
        B2 = (s11 * r2 - s12 * r1) / det;
    }
    // Without a usable fit (or a negative squared magnitude at Nyquist), the prototype's
    // own value there.
    if (!(B1 > 0.0)) {
        B1 = A1 * target(0.5 * fs);
        B2 = 0.0;
    }
    // The numerator: sqrt(B0) = b0 + b1 + b2, sqrt(B1) = b0 - b1 + b2, B2 = -4 b0 b2.
    const double s0 = std::sqrt(B0), s1 = std::sqrt(B1);
    const double W = 0.5 * (s0 + s1);    // b0 + b2
    if (W * W + B2 < 0.0) B2 = -W * W;   // the nearest realisable: a double zero
    Biquad q;
    q.b1 = 0.5 * (s0 - s1);
    q.b0 = 0.5 * (W + std::sqrt(W * W + B2));   // the larger root: zeros inside the circle
    q.b2 = W - q.b0;
    q.a1 = a1;
    q.a2 = a2;
    return q;
}

}   // namespace k70
