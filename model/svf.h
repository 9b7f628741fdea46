// A second-order high-pass s^2 / (s^2 + (w0 / Q) s + w0^2) on the trapezoidal rule, in
// state-variable form: the same transfer function as its bilinear transform, but
// computed on the two integrators' states instead of on polynomial coefficients. A
// direct form of a 30 Hz section at 768 kHz keeps its poles as the difference of
// coefficients near 1 and loses most of their precision; the integrators keep it.
#pragma once

#include <complex>

namespace k70 {

struct SvfHp {
    double k = 0;                    // 1 / Q
    double a1 = 1, a2 = 0, a3 = 0;   // 1 / (1 + g (g + k)), g a1, g a2; g = w0 / (2 fs)
    double ic1 = 0, ic2 = 0;         // the integrators' states

    double run(double x) {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;         // band-pass
        const double v2 = ic2 + a2 * ic1 + a3 * v3;   // low-pass
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return x - k * v1 - v2;
    }
    void clear() { ic1 = ic2 = 0.0; }
};

// The section for corner w0 (rad/s) and quality Q at sample rate fs (bilinear, no
// prewarping: its response at f is the prototype's at (fs / pi) tan(pi f / fs)).
SvfHp designSvfHp(double w0, double Q, double fs);

// Its response at f (Hz).
std::complex<double> svfHpResponse(const SvfHp& s, double f, double fs);

}   // namespace k70
