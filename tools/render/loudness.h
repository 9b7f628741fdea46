// Loudness of a signal as a loudness meter shows it: the K-weighted mean square of
// ITU-R BS.1770 (a high shelf for the head's effect, a high-pass for the ear's
// insensitivity to the lowest bass), without the gating, in LUFS. Comparing presets by
// this figure compares how loud they sound, which a plain RMS figure over-states for
// a sound heavy in low bass.
#pragma once

#include <cstdint>

namespace k70r {

// A second-order section, direct form I, a0 = 1.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x);
};

// The two stages of the K-weighting at sample rate fs, from their analog definitions
// (the standard's coefficients at 48 kHz are these at fs = 48000).
Biquad kShelf(double fs);
Biquad kHighPass(double fs);

struct Loudness {
    explicit Loudness(double fs);
    void add(const float* x, uint64_t n);   // one channel's samples, in order
    double lufs() const;                    // -inf before any sample or for silence

    Biquad shelf, hp;
    double sumSq = 0.0;
    uint64_t samples = 0;
};

}   // namespace k70r
