// K-weighting filters and the ungated loudness of ITU-R BS.1770.
#include "loudness.h"

#include <cmath>
#include <limits>

namespace k70r {

namespace {

constexpr double PI = 3.14159265358979323846;

// The analog definitions of the two stages: a high shelf of +4 dB above about 1.7 kHz
// and a second-order high-pass at 38 Hz.
constexpr double SHELF_F0 = 1681.974450955533, SHELF_GAIN_DB = 3.999843853973347;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double HP_F0 = 38.13547087602444, HP_Q = 0.5003270373238773;

// 0 dB of a full-scale sine reads -3.01 LUFS: the standard's offset.
constexpr double LUFS_OFFSET = -0.691;

}   // namespace

double Biquad::run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

Biquad kShelf(double fs) {
    const double K = std::tan(PI * SHELF_F0 / fs);
    const double vh = std::pow(10.0, SHELF_GAIN_DB / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);   // the band gain of the shelf's slope
    const double a0 = 1.0 + K / SHELF_Q + K * K;
    Biquad q;
    q.b0 = (vh + vb * K / SHELF_Q + K * K) / a0;
    q.b1 = 2.0 * (K * K - vh) / a0;
    q.b2 = (vh - vb * K / SHELF_Q + K * K) / a0;
    q.a1 = 2.0 * (K * K - 1.0) / a0;
    q.a2 = (1.0 - K / SHELF_Q + K * K) / a0;
    return q;
}

Biquad kHighPass(double fs) {
    const double K = std::tan(PI * HP_F0 / fs);
    const double a0 = 1.0 + K / HP_Q + K * K;
    Biquad q;
    q.b0 = 1.0;
    q.b1 = -2.0;
    q.b2 = 1.0;
    q.a1 = 2.0 * (K * K - 1.0) / a0;
    q.a2 = (1.0 - K / HP_Q + K * K) / a0;
    return q;
}

Loudness::Loudness(double fs) : shelf(kShelf(fs)), hp(kHighPass(fs)) {}

void Loudness::add(const float* x, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) continue;
        const double z = hp.run(shelf.run(v));
        sumSq += z * z;
    }
    samples += n;
}

double Loudness::lufs() const {
    if (samples == 0 || !(sumSq > 0.0)) return -std::numeric_limits<double>::infinity();
    return LUFS_OFFSET + 10.0 * std::log10(sumSq / double(samples));
}

}   // namespace k70r
