// A plucked bass line by the Karplus-Strong method: each note excites a delay line
// of one period with a burst of low-passed noise; the loop's two-point average and a
// loss factor make the string ring down like a plucked bass string, and a stronger
// loss at the note's end mutes it the way a fretting hand does.
#include "demo_phrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace k70r {

namespace {

struct Note {
    double hz;      // fundamental
    double beats;   // length in eighth notes
};

// E1 E1 G1 A1, A1 B1 D2 E2, D2 B1 A1 G1, E1 . E2 E1 at 120 bpm (eighths of 0.25 s).
const Note PHRASE[] = {{41.20, 1}, {41.20, 1}, {49.00, 1}, {55.00, 1}, {55.00, 1},
                       {61.74, 1}, {73.42, 1}, {82.41, 1}, {73.42, 1}, {61.74, 1},
                       {55.00, 1}, {49.00, 1}, {41.20, 2}, {82.41, 1}, {41.20, 1}};
const double EIGHTH_S = 0.25;
const double TAIL_S = 0.5;

}   // namespace

std::vector<float> demo_phrase(double sample_rate) {
    double total_beats = 0;
    for (const Note& n : PHRASE) total_beats += n.beats;
    const size_t len = size_t((total_beats * EIGHTH_S + TAIL_S) * sample_rate);
    std::vector<double> out(len, 0.0);

    uint32_t seed = 0x1979u;
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed)) / 2147483648.0;
    };

    double t = 0;
    for (const Note& n : PHRASE) {
        const size_t start = size_t(t * sample_rate);
        const size_t ring = size_t(n.beats * EIGHTH_S * sample_rate);   // until muted
        const size_t period = std::max<size_t>(2, size_t(std::lround(sample_rate / n.hz)));
        std::vector<double> line(period);
        // Excitation: noise through a one-pole low-pass, a thumb rather than a pick.
        double lp = 0.0;
        for (double& v : line) {
            lp += 0.25 * (noise() - lp);
            v = lp;
        }
        double prev = 0.0;
        size_t idx = 0;
        const size_t stop = std::min(len, start + ring + size_t(0.05 * sample_rate));
        for (size_t i = start; i < stop; ++i) {
            const double loss = i < start + ring ? 0.9985 : 0.97;
            double cur = line[idx];
            double next = loss * 0.5 * (cur + prev);
            prev = cur;
            line[idx] = next;
            idx = (idx + 1) % period;
            out[i] += cur;
        }
        t += n.beats * EIGHTH_S;
    }
    double peak = 0;
    for (double v : out) peak = std::max(peak, std::fabs(v));
    std::vector<float> f(len);
    const double g = peak > 0 ? 0.5 / peak : 0.0;
    for (size_t i = 0; i < len; ++i) f[i] = float(out[i] * g);
    return f;
}

}   // namespace k70r
