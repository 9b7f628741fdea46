// The runner's per-sample arithmetic, one implementation per instruction set: the
// portable one for every x86-64 processor, one with AVX2 and fused multiply-add, one
// with AVX-512. Which ones a processor has is asked at run time, never assumed from
// build flags: the plug-in file runs on any x86-64 machine.
//
// One step of a system with n states and m rows (n capacitor voltages, the output,
// zero rows up to the kernel's vector width), stored column-major as colH (m x n) with
// the input column colU (m):
//   acc = colU*u + colH*h         (each row summing its terms in increasing column order)
//   v   = acc[0..n-1]             (capacitor voltages)
//   h'  = G2 .* v - h             (the trapezoidal rule)
//   y   = acc[n]                  (the output, before the runner's divisor)
// During a crossfade two systems read the same h and their rows are blended with the
// weights f (new) and 1 - f (old) before the state moves on with the new system's G2.
#pragma once

namespace aor {

enum class Kernel { Portable, Avx2Fma, Avx512 };

bool kernelSupported(Kernel k);   // the processor has the instructions
Kernel bestKernel();              // the fastest one the processor has
// The kernel new runners start with: bestKernel(), unless a test chose another one
// the processor has (not while runners are being created on other threads).
Kernel defaultKernel();
void chooseDefaultKernel(Kernel k);
const char* kernelName(Kernel k);
int kernelRows(Kernel k, int n);    // m for n states: n + 1 padded to the vector width
int kernelRows2(Kernel k, int n);   // the same for the lifted system: n + 2 padded

struct StepArgs {
    int n, m;
    const double* colU;
    const double* colH;
    const double* g2;
    double* h;     // state, updated
    double* v;     // capacitor voltages, written
    double* acc;   // m rows of scratch
};

// Two steps at once of the lifted system (a system run at twice the host's rate, two
// samples per host sample): with the state h before the pair and the pair's inputs u0,
// u1, in m rows (n states, the two outputs, zero rows to the vector width):
//   acc = colU0*u0 + colU1*u1 + colH*h,   h'' = acc[0..n-1],   y0 = acc[n],  y1 = acc[n+1]
// The rows hold [A^2 | A B | B], [C | D | 0] and [C A | C B | D] of the state-space form.
struct Step2Args {
    int n, m;
    const double* colU0;
    const double* colU1;
    const double* colH;
    double* h;     // state, updated
    double* acc;   // m rows of scratch
};

// One step of a system in modal form (modal.h): the arrays of its blocks, each padded
// with zero modes to a multiple of eight entries. The state x is laid out as the real
// modes (nrPad), the pairs' first and second coordinates (ncPad each) and the cluster
// (nkPad); the step returns the output and writes the next state into y.
struct ModalArgs {
    int nrPad, ncPad, nk, nkPad;
    const double *lam, *br, *cr;                               // real modes
    const double *m00, *m01, *m10, *m11, *bp, *bq, *cp, *cq;   // pairs
    const double *K, *bk, *ck;                                 // cluster: K column-major, nkPad x nk
    double d;
    // Two steps at once (the lifted form, for a runner at twice the host's rate): the
    // state moves by L^2 x + L b u0 + b u1, and the outputs are c x + d u0 and
    // (c L) x + (c b) u0 + d u1. The coefficients interleaved by groups of MODAL_LANES
    // modes (MODAL_R2, MODAL_P2 or MODAL_C2 arrays of a group, one after the other): real modes c, c L, L^2,
    // L b, b; pairs c (p, q), c L (p, q), L^2 (00, 01, 10, 11), L b (p, q), b (p, q); the cluster c, c K, K
    // b, b, with K^2 column-major as K is.
    const double *R2, *P2, *C2, *K2;
    double cb;   // c b over all modes
};

// Entries of the modal arrays per group: each region of the state (real modes, the
// pairs' coordinates, the cluster) is padded with zero modes to a multiple of this, and
// the lifted form interleaves its arrays by groups of this many modes. Four lanes are
// one 256-bit vector: a wider pad would only add zero modes to every product (the
// board's 32 states would take 48 entries instead of 36).
constexpr int MODAL_LANES = 4;
// A chunk's samples are padded to a multiple of this (ChunkArgs).
constexpr int CHUNK_SAMPLE_LANES = 8;
// The arrays per group in ModalArgs' lifted form.
constexpr int MODAL_R2 = 5, MODAL_P2 = 12, MODAL_C2 = 4;

// A whole chunk of n modal steps at once (modal.h, ModalChunk): from the state x at the
// chunk's start and its n inputs u, the n outputs and the state after it, as products
// without a recursion. Y holds nPad rows per column (nPad: n padded to
// CHUNK_SAMPLE_LANES): a column for each mode whose outputs the chunk forms (the first nr
// of the state array's real modes, the first nc pairs' first and then second coordinates,
// the nk clustered modes: none for the padding, nor for unheard modes left out behind
// them), then one for each input.
// Wb holds S rows per column (the whole state array), one column per input. L^n is kept
// by blocks: the real modes' powers (nrPad), the pairs' 2 x 2 blocks (00, 01, 10, 11,
// ncPad each) and the cluster's (nkPad x nk, column-major).
struct ChunkArgs {
    int n, nPad, S, nr, nrPad, nc, ncPad, nk, nkPad;
    const double *Y, *Wb, *lr, *lp, *lk;
};

// The most factors a kernel's low-rank crossfade takes (a multiple of every vector width).
constexpr int LOW_RANK_LANES = 8;

// The entry points of one kernel: a step, a crossfading step, the product alone
// (acc = colU*u + colH*h, for a caller that finishes the step itself), and the modal step.
struct KernelFns {
    double (*step)(const StepArgs& a, double u);
    // prevAcc: m rows of scratch for the old system's rows, where a kernel needs them.
    double (*fade)(const StepArgs& a, const double* prevU, const double* prevH, double* prevAcc, double u,
                   double f);
    void (*product)(const StepArgs& a, double u);
    double (*modal)(const ModalArgs& a, const double* x, double* y, double u);
    // A crossfade step whose old system differs from the new one by U V^T (r factors,
    // at most LOW_RANK_LANES): the rows are acc - d U (V^T z) for z = (h, u), weight
    // d = 1 - f on the old system. U holds one factor per m entries (over the rows); Vt
    // is V transposed, LOW_RANK_LANES entries for each entry of z (the factors' lanes,
    // zero beyond r): the states, then the input at n.
    double (*fadeLowRank)(const StepArgs& a, double u, const double* U, const double* Vt, int r, double d);
    // The lifted system's pair of steps (Step2Args), plain, crossfading with weight f
    // on the new rows (the old system's columns in pU0, pU1, pH), and
    // crossfading by a low-rank difference (Vt as above, with u0 at n and u1 at n + 1).
    // Each writes the two outputs into y.
    void (*step2)(const Step2Args& a, double u0, double u1, double* y);
    void (*fade2)(const Step2Args& a, const double* pU0, const double* pU1, const double* pH, double u0,
                  double u1, double f, double* y);
    void (*fade2LowRank)(const Step2Args& a, double u0, double u1, const double* U, const double* Vt, int r,
                         double d, double* y);
    // Two modal steps at once (ModalArgs' lifted form).
    void (*modal2)(const ModalArgs& a, const double* x, double* xNext, double u0, double u1, double* y);
    // A chunk of modal steps at once (ChunkArgs): the outputs into y (nPad entries
    // written), the state after the chunk into xNext.
    void (*modalChunk)(const ChunkArgs& a, const double* x, double* xNext, const double* u, double* y);
};
const KernelFns& kernelFns(Kernel k);

}   // namespace aor
