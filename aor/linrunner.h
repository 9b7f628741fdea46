// Runs a compiled LinSys sample by sample, and swaps systems without clicks.
#pragma once

#include "aor/kernels.h"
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

    // Each system as the kernel runs it (kernels.h): column-major rows of Vh with Yh
    // below (colH) and the input column Vu, Yu (colU), padded to the kernel's width,
    // and scratch for the rows of a step.
    std::vector<double> colH, prevColH;
    std::vector<double> colU, prevColU;
    std::vector<double> acc, accPrev;
    // The instruction set the steps use: the best the processor has; its entry points
    // and the rows of its layout for the current system.
    Kernel kernel = defaultKernel();
    const KernelFns* fns = &kernelFns(kernel);
    int rowsM = 0;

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
    // Steps with another kernel from now on (one the processor has; for tests and
    // benchmarks: not while another thread steps the runner).
    void useKernel(Kernel k);
};

// Room in a system record for n states (the vectors' capacity; the record stays as it
// is).
void reserveSys(LinSys& s, int n);

// First-order bilinear transform (no prewarping) of H(s) = (b0 + b1 s) / (a0 + a1 s)
// into H(z) = (bz0 + bz1 z^-1) / (az0 + az1 z^-1). Only order 1 is handled here.
void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az);

}   // namespace aor
