// Level measurement for the render summary.
#include "levels.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace k70r {

// Adds to the running totals, so a stream can be passed in blocks of any size, with channels
// interleaved.
void add_samples(Levels& l, const float* x, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        double v = x[i];
        if (!std::isfinite(v)) {
            // Skipped because a single NaN would turn sum_sq into NaN for good.
            l.finite = false;
            continue;
        }
        double a = std::fabs(v);
        if (a > l.peak) l.peak = a;
        l.sum_sq += v * v;
    }
    l.samples += n;
}

// Nothing measured gives 0, avoiding a division by zero.
double rms(const Levels& l) { return l.samples ? std::sqrt(l.sum_sq / double(l.samples)) : 0.0; }

double to_dbfs(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity(); }

const char* format_dbfs(double v, char* buf, int size) {
    // For example, 0.5 gives -6.02, printed as "-6.0 dBFS".
    double d = to_dbfs(v);
    if (std::isinf(d)) std::snprintf(buf, size, "-inf dBFS");
    else std::snprintf(buf, size, "%+.1f dBFS", d);
    return buf;
}

}   // namespace k70r
