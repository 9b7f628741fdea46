// Runs a compiled LinSys sample by sample, and swaps systems without clicks.
#pragma once

#include "aor/linnet.h"

namespace aor {

struct LinRunner {
    LinSys sys;
    LinSys prev;
    bool fading = false;
    double fade = 1.0;          // weight of sys against prev during a crossfade
    std::vector<double> hist;   // capacitor history currents (the state)
    std::vector<double> vcap;   // capacitor voltages of the latest step
    double norm = 1.0;
    double normPrev = 1.0;
    int fadeLen = 256;

    // The per-sample product in the form the step runs it: for each system an
    // (n+1)-row, column-major matrix whose rows 0..n-1 are Vh and whose row n is Yh, and
    // the matching input column (Vu, then Yu). The inner loop runs across rows and
    // vectorises while every row still sums its terms in increasing column order; the
    // output comes out of the same pass as the capacitor voltages.
    // Rows are padded to a multiple of four (zeros), so every column starts on the same
    // vector boundary and the row loop has no remainder.
    std::vector<double> colH, prevColH;                                           // rows(n) * n
    std::vector<double> colU{0.0, 0.0, 0.0, 0.0}, prevColU{0.0, 0.0, 0.0, 0.0};   // rows(n)
    std::vector<double> acc{0.0, 0.0, 0.0, 0.0}, accPrev{0.0, 0.0, 0.0, 0.0};     // rows(n)

    void set(LinSys s, double norm, bool crossfade);
    // The same as set, without allocating when reserve was called for the system's
    // size: the new system is swapped in, and s receives storage the runner no longer
    // needs (to compile the next system into).
    void swapIn(LinSys& s, double norm, bool crossfade);
    // Room for systems of n states, so that swapIn, step and rebase never allocate.
    void reserve(int n);
    double step(double u);
    void reset();
    // Re-expresses the history currents for new companion conductances so that every
    // capacitor's voltage and current stay continuous; oldG2 is G2 before the last set.
    void rebase(const std::vector<double>& oldG2);
};

// Room in a system record for n states (the vectors' capacity; the record stays as it
// is).
void reserveSys(LinSys& s, int n);

// Steps run a portable kernel or, where the processor has AVX2 and FMA, a fused one
// (picked when the library loads). Tests switch to the portable one to cover both;
// not for use while another thread steps a runner.
void usePortableProduct(bool portable);

// First-order bilinear transform (no prewarping) of H(s) = (b0 + b1 s) / (a0 + a1 s)
// into H(z) = (bz0 + bz1 z^-1) / (az0 + az1 z^-1). Only order 1 is handled here.
void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az);

}   // namespace aor
