// Runs a compiled LinSys sample by sample, and swaps systems without clicks.
#pragma once

#include "aor/linnet.h"

namespace aor {

struct LinRunner {
    LinSys sys;
    LinSys prev;
    bool fading = false;
    double fade = 1.0;            // weight of sys against prev during a crossfade
    std::vector<double> hist;     // capacitor history currents (the state)
    std::vector<double> vcap;     // capacitor voltages of the latest step
    double norm = 1.0;
    double normPrev = 1.0;
    int fadeLen = 256;

    // Column-major copies of sys.Vh and prev.Vh, so that the per-sample product runs
    // across rows in the inner loop (vectorisable) while every row still sums its
    // terms in increasing column order.
    std::vector<double> vhT;
    std::vector<double> prevVhT;
    std::vector<double> vprev;    // the previous system's capacitor voltages during a crossfade

    void set(LinSys s, double norm, bool crossfade);
    double step(double u);
    void reset();
    // Re-expresses the history currents for new companion conductances so that every
    // capacitor's voltage and current stay continuous; oldG2 is G2 before the last set.
    void rebase(const std::vector<double>& oldG2);
};

// First-order bilinear transform (no prewarping) of H(s) = (b0 + b1 s) / (a0 + a1 s)
// into H(z) = (bz0 + bz1 z^-1) / (az0 + az1 z^-1). Only order 1 is handled here.
void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az);

} // namespace aor
