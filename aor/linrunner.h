// Runs a compiled LinSys sample by sample, and swaps systems without clicks.
//
// Three ways of stepping, all of the same discrete system:
//  - the dense step (kernels.h), while systems change;
//  - during a crossfade, the new system's dense step and, for the old one, only the
//    difference of the two: a few changed resistors change the compiled system by a
//    matrix of low rank, stored as U V^T, so that the old system's rows are the new
//    ones minus U (V^T z). Where the difference is not of low rank, both products run;
//  - once the system has stopped changing, its modal form (modal.h), built in slices
//    by settle() and switched to with the state converted: about an eighth of the
//    dense step's work. Any new system returns to the dense step first.
#pragma once

#include "aor/kernels.h"
#include "aor/linnet.h"
#include "aor/modal.h"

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

    // The low-rank difference of the crossfade (rank lowRank, 0 when both products run):
    // rows U (lowRank x (n + 1), one per factor) and V (the same).
    int lowRank = 0;
    std::vector<double> lowU, lowV, lowWork;
    std::vector<double> lowT;   // lowRank: V^T z of the step

    // The modal form: built (modalWork, `building`) once the system rests, then used
    // (`modalOn`) with its state in xs (and the previous one in xsPrev).
    ModalSys modal;
    ModalWork modalWork;
    std::vector<double> xs, xsPrev;
    bool modalOn = false;
    bool building = false;
    bool modalFailed = false;   // the current system has no usable modal form
    double lastU = 0.0;

    void set(LinSys s, double norm, bool crossfade);
    // The same as set, without allocating when reserve was called for the system's
    // size: the new system is swapped in, and s receives storage the runner no longer
    // needs (to compile the next system into).
    void swapIn(LinSys& s, double norm, bool crossfade);
    // Room for systems of n states, so that swapIn, step, settle and rebase never
    // allocate.
    void reserve(int n);
    // One slice of the work towards the current system's modal form, when no crossfade
    // runs; when the form is complete the runner switches to it (true from then on).
    // Bounded work per call: call it every few hundred samples while at rest.
    bool settle();
    double step(double u);
    void reset();
    // Re-expresses the history currents for new companion conductances so that every
    // capacitor's voltage and current stay continuous; oldG2 is G2 before the last set.
    void rebase(const std::vector<double>& oldG2);
    // Steps with another kernel from now on (one the processor has; for tests and
    // benchmarks: not while another thread steps the runner).
    void useKernel(Kernel k);

private:
    void leaveModal();
    void factorDifference();
    double stepLowRank(double u);
};

// Room in a system record for n states (the vectors' capacity; the record stays as it
// is).
void reserveSys(LinSys& s, int n);

// First-order bilinear transform (no prewarping) of H(s) = (b0 + b1 s) / (a0 + a1 s)
// into H(z) = (bz0 + bz1 z^-1) / (az0 + az1 z^-1). Only order 1 is handled here.
void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az);

}   // namespace aor
