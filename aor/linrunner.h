// Runs a compiled LinSys sample by sample, and swaps systems without clicks.
//
// Three ways of stepping, all of the same discrete system:
//  - the dense step (kernels.h), while systems change; for a caller that runs whole
//    blocks, the system lifted over a block, one product per block (see blockLen);
//  - during a crossfade, the new system's dense step and, for the old one, only the
//    difference of the two: a few changed resistors change the compiled system by a
//    matrix of low rank, stored as U V^T, so that the old system's rows are the new
//    ones minus U (V^T z). Where the difference is not of low rank, both products run;
//  - once the system has stopped changing, its modal form (modal.h), built in slices
//    by settle() and switched to with the state converted: about an eighth of the
//    dense step's work; and then, for a caller that runs fixed chunks, the same form
//    over a whole chunk at once. Any new system returns to the dense step first.
#pragma once

#include "aor/aligned.h"
#include "aor/kernels.h"
#include "aor/linnet.h"
#include "aor/modal.h"

namespace aor {

struct LinRunner {
    LinSys sys;
    LinSys prev;
    bool fading = false;
    double fade = 1.0;          // weight of sys against prev during a crossfade
    LineVec hist;               // capacitor history currents (the state)
    std::vector<double> vcap;   // capacitor voltages of the latest step
    double norm = 1.0;
    double normPrev = 1.0;
    int fadeLen = 256;

    // Each system as the kernel runs it (kernels.h): column-major rows of Vh with Yh
    // below (colH) and the input column Vu, Yu (colU), padded to the kernel's width,
    // and scratch for the rows of a step.
    LineVec colH, prevColH;
    LineVec colU, prevColU;
    LineVec acc, accPrev;
    // The instruction set the steps use: the best the processor has; its entry points
    // and the rows of its layout for the current system.
    Kernel kernel = defaultKernel();
    const KernelFns* fns = &kernelFns(kernel);
    int rowsM = 0;

    // The lifted form, for a runner that steps two samples at a time (step2): the
    // state-space system over a pair of samples (kernels.h, Step2Args) in the same
    // layout, with its two input columns; rowsM2 rows (n states, two outputs, padding).
    // Set `lifted` before the first system is installed.
    bool lifted = false;
    LineVec colH2, prevColH2, colU0, prevColU0, colU1, prevColU1;
    LineVec liftA;                  // A in the kernel's layout (m x n)
    LineVec liftRow;                // m entries of scratch
    LineVec liftZero;               // m zeros: the input column of a plain product
    LineVec lastH;                  // the state before the last pair
    double lastU0 = 0.0;
    int rowsM2 = 0;

    // The block form, for a runner whose caller steps whole blocks while the system
    // changes (steps2 over a multiple of blockLen / 2 pairs, or steps over a multiple of
    // blockLen samples): the state-space system over blockLen samples (a power of two,
    // 2 or more) as one product of rowsB rows (n states, blockLen outputs, padding) by
    // blockLen + n columns (the block's inputs, then the state). Per sample it is a
    // fraction of the pair's or single step's work. A crossfade runs both systems, each
    // from its own state (the old one's in histPrev, both starting from the state of the
    // swap), and blends their outputs sample by sample: no factoring of their
    // difference. A pair or single step amid it blends the two systems' rows onto the
    // one state, and the old system goes on from there. While the form is used, the
    // layouts of pair or single steps are computed only when such a step needs them
    // (pairOwed, prevPairOwed: not yet for sys, prev). Set blockLen before reserve.
    int blockLen = 0;
    int rowsB = 0;
    LineVec colB, prevColB;   // rowsB x (blockLen + n), column-major
    LineVec accB, accBPrev, zB;
    LineVec histPrev;   // the old system's state during a crossfade
    LineVec powA, powAT, powS, powT;   // A, its transpose and its powers (rowsP x n)
    int rowsP = 0;
    bool pairOwed = false, prevPairOwed = false;
    int lastLen = 2;   // samples from lastH to now: a pair, or a block (lastIn)
    LineVec lastIn;
    bool vcapOwed = false;   // vcap not yet computed for the last block (single steps)

    // The low-rank difference of the crossfade (rank lowRank, 0 when both products run):
    // U one factor per kernel's rows, V transposed by lanes (kernels.h).
    int lowRank = 0;
    LineVec lowU, lowV, lowWork;

    // The modal form: built (modalWork, `building`) once the system rests, then used
    // (`modalOn`) with its state in xs (and the previous one in xsPrev).
    ModalSys modal;
    ModalWork modalWork;
    LineVec xs, xsPrev;
    ModalArgs modalIn{};
    bool modalOn = false;
    bool building = false;
    bool modalBuilt = false;    // complete for the current system (and waiting, until modalOn)
    bool modalFailed = false;   // the current system has no usable modal form
    double lastU = 0.0;

    // The modal form over whole chunks of chunkLen samples (modal.h, ModalChunk; 0: none;
    // even for a lifted runner), built by settle() once the modal form runs. After a
    // chunk, xsPrev holds the state before it and chunkU its inputs: the states inside
    // it, which leaving the modal form needs, are stepped out only then.
    int chunkLen = 0;   // set before reserve
    ModalChunk chunkForm;
    ChunkArgs chunkIn{};
    bool chunkHeard = false;    // chunkIn leaves out the unheard modes' outputs
    bool chunkOn = false;
    bool chunkOwed = false;
    LineVec chunkU, xsWork;

    void set(LinSys s, double norm, bool crossfade);
    // The same as set, without allocating when reserve was called for the system's
    // size: the new system is swapped in, and s receives storage the runner no longer
    // needs (to compile the next system into).
    void swapIn(LinSys& s, double norm, bool crossfade);
    // The same, for a system that `same` (another runner, with the same kernel and block
    // length) has just installed bit for bit: its block layout is copied instead of
    // computed again.
    void swapIn(LinSys& s, double norm, bool crossfade, const LinRunner* same);
    // Room for systems of n states, so that swapIn, step, settle and rebase never
    // allocate.
    void reserve(int n);
    // One slice of the work towards the current system's modal form, when no crossfade
    // runs; when the form is complete the runner switches to it (true from then on).
    // Bounded work per call: call it every few hundred samples while at rest.
    bool settle();
    double step(double u);
    // n single steps; whole blocks at once where the block form runs (n a multiple of
    // blockLen, not in modal form).
    void steps(const double* u, double* y, int n);
    // Two samples at once, for a lifted runner: inputs u0 then u1, outputs into y[0],
    // y[1].
    void step2(double u0, double u1, double* y);
    // `pairs` such steps: inputs u[2i], u[2i + 1], outputs into y[2i], y[2i + 1]. At rest
    // the modal steps follow one another without leaving the loop.
    void steps2(const double* u, double* y, int pairs);
    // chunkLen samples at once by the chunk form: inputs u, outputs into y (room for
    // chunkLen padded to eight). False, with nothing done, unless the form runs.
    bool runChunk(const double* u, double* y);
    void reset();
    // Re-expresses the history currents for new companion conductances so that every
    // capacitor's voltage and current stay continuous; oldG2 is G2 before the last set.
    void rebase(const std::vector<double>& oldG2);
    // Steps with another kernel from now on (one the processor has; for tests and
    // benchmarks: not while another thread steps the runner).
    void useKernel(Kernel k);

private:
    void leaveModal();
    void factorDifference(const double* newH, const double* oldH, const double* const* newU,
                          const double* const* oldU, int nIn, int m);
    void factorPlain();    // the crossfade's factors, plain layouts
    void factorLifted();   // the same, lifted layouts
    double stepLowRank(double u);
    void layoutLifted();
    void layoutLiftedOf(const LinSys& s, LineVec& cH, LineVec& cU0, LineVec& cU1);
    void voltagesOfLastStep();
    void layoutBlockOf(const LinSys& s, LineVec& cB);
    void ensurePairs();
    void stepBlock(const double* u, double* y);
    void oldFollowsShared();
    bool hasSystem() const;
    void stepOutChunk();
};

// Room in a system record for n states (the vectors' capacity; the record stays as it
// is).
void reserveSys(LinSys& s, int n);

// First-order bilinear transform (no prewarping) of H(s) = (b0 + b1 s) / (a0 + a1 s)
// into H(z) = (bz0 + bz1 z^-1) / (az0 + az1 z^-1). Only order 1 is handled here.
void bilinear(const double* b, const double* a, int order, double fs, double* bz, double* az);

}   // namespace aor
