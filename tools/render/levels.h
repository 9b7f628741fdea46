// Peak and RMS of a stream of samples, in full-scale units and dBFS.
#pragma once

#include <cstdint>

namespace k70r {

struct Levels {
    double peak = 0.0;      // largest |sample| (1.0 = 0 dBFS)
    double sum_sq = 0.0;    // sum of squares over all samples of all channels
    uint64_t samples = 0;   // how many samples went in
    bool finite = true;     // no NaN or infinity seen
};

void add_samples(Levels& l, const float* x, uint64_t n);
double rms(const Levels& l);
// 20 log10(v); -inf for 0.
double to_dbfs(double v);
// "-6.0 dBFS" or "-inf dBFS".
const char* format_dbfs(double v, char* buf, int size);

}   // namespace k70r
