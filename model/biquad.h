// Second-order sections for the fixed filters behind the board, and their designs.
//
// The bilinear transform maps the whole analog frequency axis onto the band below
// Nyquist: a low-pass designed by it at 48 kHz shows at 20 kHz what its prototype shows
// at 60 kHz and more, and it gives the top octave away. The sections here are designed
// for their magnitude instead: poles where the analog poles map exactly (z = e^(sT)),
// and a numerator chosen so that the squared magnitude equals the prototype's at DC, and
// up to the top of the band as closely as a second-order numerator allows (least squares
// of the relative error). For a squared magnitude on the unit circle, with
// p1 = sin^2(w / 2), p0 = 1 - p1 and p2 = 4 p0 p1,
//   |b0 + b1 z^-1 + b2 z^-2|^2 = (b0 + b1 + b2)^2 p0 + (b0 - b1 + b2)^2 p1 - 4 b0 b2 p2,
// which is linear in its three coefficients B0, B1, B2; the section's numerator then
// follows from them (the minimum-phase one of the two that share its magnitude).
#pragma once

#include <complex>
#include <functional>

namespace k70 {

// Transposed direct form II: y = b0 x + z1, z1 = b1 x - a1 y + z2, z2 = b2 x - a2 y.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void clear() { z1 = z2 = 0.0; }
};

// The section's response at f (Hz) for sample rate fs.
std::complex<double> biquadResponse(const Biquad& q, double f, double fs);

// The squared magnitude of a target at f (Hz).
using PowerFn = std::function<double(double f)>;

// A section with the given denominator (a1, a2) whose squared magnitude fits `target`:
// equal at DC, and otherwise the least squares of the relative error at the frequencies
// from `lo` to `hi` Hz (logarithmically spaced); Nyquist, beyond the band, is left free.
Biquad fitMagnitude(double a1, double a2, const PowerFn& target, double fs, double lo, double hi);

// The denominator whose poles are the s-plane poles of a real first- or second-order
// polynomial d0 + d1 s + d2 s^2 (d2 = 0 for first order) mapped by z = e^(sT).
void matchedPoles(double d0, double d1, double d2, double fs, double* a1, double* a2);

}   // namespace k70
