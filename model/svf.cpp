#include "model/svf.h"

#include <cmath>

namespace k70 {

SvfHp designSvfHp(double w0, double Q, double fs) {
    SvfHp s;
    const double g = w0 / (2.0 * fs);
    s.k = 1.0 / Q;
    s.a1 = 1.0 / (1.0 + g * (g + s.k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
    return s;
}

std::complex<double> svfHpResponse(const SvfHp& s, double f, double fs) {
    // g and k from the coefficients: a2 / a1 = g. With x = s / w0 at the warped
    // frequency, x = j tan(pi f / fs) / g.
    const double g = s.a2 / s.a1;
    const std::complex<double> x(0.0, std::tan(3.141592653589793 * f / fs) / g);
    return x * x / (x * x + s.k * x + 1.0);
}

}   // namespace k70
