// The modal form of a compiled circuit: the same discrete system in the basis of its
// eigenvectors, where each state evolves on its own.
//
// The runner's dense step (kernels.h) is, in state-space terms,
//   h' = A h + B u,  y = C h + D u,  A = diag(G2) Vh - I,  B = G2 .* Vu,  C = Yh,  D = Yu.
// With A = T L T^-1 and x = T^-1 h this becomes x' = L x + T^-1 B u, y = C T x + D u,
// where L is block diagonal: one entry for each real eigenvalue and one 2 x 2 block for
// each complex pair a +- jb (in the basis of the real and imaginary parts of its
// eigenvector). A step then costs about 4n multiply-adds instead of the dense
// (n + 1) x n, and the multiply-adds of a step are independent of each other.
//
// A circuit can have modes whose eigenvectors are nearly parallel: several slow modes a
// few 1e-5 apart below 1 (coupling and resonator capacitors of similar time constants)
// whose individual contributions are large and cancel, so that rounding in their
// separation would show at low frequencies. Those modes stay together in one cluster:
// an orthonormal basis of the space they span, with a dense block of L for it. The rest
// is diagonal. The blocks of L and the input vector are taken as the two-sided Rayleigh
// quotient of the basis in extended precision, which keeps the slow modes' gains
// 1 / (1 - lambda) exact to far below the signal's rounding.
//
// The result is checked (the basis's condition number, and that T^-1 A T vanishes off
// the blocks); a system whose basis fails is left to the dense step.
#pragma once

#include <complex>
#include <vector>

#include "aor/aligned.h"

#include "aor/eigen.h"
#include "aor/kernels.h"
#include "aor/linnet.h"

namespace aor {

// The most modes one cluster may hold; a system that needs more stays dense.
constexpr int MODAL_MAX_CLUSTER = 16;

// A real mode the input cannot reach is left out of the state array: a silent mode, one
// whose state a bounded input moves by at most SILENT_REACH of what it moves the most
// reachable mode's (each measured in the dense state: |b| |T column| / (1 - |lambda|)),
// and whose own gain to the output, |c b| / (1 - |lambda|), is as small against the
// largest mode's (so that where the output is all but cut off, as with a volume pot at
// its end, the modes that cancel in it stay). A circuit has them where parts sit on a
// bridge that the signal drives in balance: the board's graphic EQ, whose five band
// filters the input cannot reach while their sliders sit at the centre. Each costs the
// modal steps as much as a heard mode. Such a mode only decays from where it starts, so
// the modal form may take over only from a dense state that holds no more of it than
// rounding (modalLeftOut).
constexpr double SILENT_REACH = 1e-9;
// The most of the silent modes, against the dense state's largest entry, that a switch
// to the modal form may drop: above the rounding that the dense step leaves in them
// (through a basis whose condition number reaches 1e5), far below anything heard.
constexpr double SILENT_ENTRY = 1e-8;
// A mode the input does reach but the output all but ignores is unheard: its gain to the
// output, |c b| / (1 - |lambda|) (for a pair, its coordinates' sums of magnitudes), at
// most UNHEARD_GAIN of the system's own gain (the largest |H| over a grid of frequencies,
// ModalSys::gain): 160 dB down, below what the 24-bit mantissa of a float output sample
// resolves against full scale (2^-24, 6e-8). Weighed against what the output really
// carries, not against the modes' gains: where the output is all but cut off (all tone
// pots and the volume at their ends), the modes cancel in it, and every one stays heard.
// It keeps its state, so that the dense state converts back exactly, but the chunk form
// can leave out its columns of the outputs' product: the board's EQ band filters again,
// which the input reaches a little through the bridge's imbalance and which reach the
// output not at all while their sliders rest at the centre. Its share of the output is
// then only what its state holds, which the input alone keeps at most UNHEARD_GAIN of
// the system's gain times the input's level. A mode still ringing from before a change
// (a band glided back to the centre) holds more: the chunk form leaves the unheard modes
// out once their terms of the output come to at most UNHEARD_SHARE of the system's gain
// times the input's level (unheardLevel), -120 dB of the loudest output that input can
// give, and a hundred times what the input can drive into them.
constexpr double UNHEARD_GAIN = 1e-8;
constexpr double UNHEARD_SHARE = 1e-6;
// The frequencies of the grid the system's gain is taken over (ModalSys::gain).
constexpr int MODAL_GAIN_POINTS = 48;

struct ModalSys {
    int n = 0;                    // states
    int nr = 0, nc = 0, nk = 0;   // real modes, complex pairs, clustered modes in the state array
    int ns = 0;                   // silent real modes, left out: n = nr + 2 nc + nk + ns
    // The heard real modes and pairs: the first nrHeard of the real modes and the first
    // ncHeard pairs; the unheard ones follow them in their regions.
    int nrHeard = 0, ncHeard = 0;
    // The system's own gain: the largest |H(e^jw)| of its transfer function
    // d + c (e^jw I - L)^-1 b over MODAL_GAIN_POINTS frequencies spaced evenly in log
    // from 1e-5 of Nyquist to Nyquist (a grid's largest value, so never above the true
    // peak), which the build works out in its last slices.
    double gain = 0.0;
    int nrPad = 0, ncPad = 0, nkPad = 0;
    // Real modes: x' = lam x + b u, output c x.
    LineVec lam, br, cr;
    // Pairs (p, q): p' = m00 p + m01 q + bp u, q' = m10 p + m11 q + bq u, output
    // cp p + cq q. For a pair a +- jb the block is [[a, b], [-b, a]] up to rounding.
    LineVec m00, m01, m10, m11, bp, bq, cp, cq;
    // The cluster: x' = K x + bk u (K column-major, nkPad rows of which nk used, nk
    // columns), output ck x.
    LineVec K, bk, ck;
    double d = 0.0;
    // The lifted form for two steps at once (kernels.h, ModalArgs): the interleaved
    // coefficients of the real modes, the pairs and the cluster, K^2, and c b over all
    // modes.
    LineVec R2, P2, C2, K2;
    double cb = 0.0;
    // The basis: h = T x, x = Ti h (n x n, row-major); column j of T belongs to entry
    // slot[j] of the state array (modalStateSize entries: the real modes, then p of
    // every pair, q of every pair, then the cluster), or to none (-1) for a silent mode.
    std::vector<double> T, Ti;
    std::vector<int> slot;
    double cond = 0.0;   // 1-norm condition number of T
};

// Storage for modalize, sized once.
struct ModalWork {
    int cap = 0;
    std::vector<double> A, Ab, dsc, lu, col, kappa;
    std::vector<int> perm, order, unit;
    std::vector<std::complex<double>> v;
    std::vector<std::complex<double>> zk;   // the cluster's resolvent at one frequency
    std::vector<long double> ext, blk;
    EigenWork eig;
    // Where a build stands (modalAdvance).
    int phase = 0, next = 0, col0 = 0, nReal = 0, nUnits = 0;
    double off = 0.0;   // the largest entry off the blocks so far
    void reserve(int n);
};

// Room in m for systems of n states.
void reserveModal(ModalSys& m, int n);

// The modal form of s into m (sized by reserveModal; nothing allocates when w and m
// have the room). False, with m unusable, when the eigenvalues do not converge, the
// basis is worse than `maxCond` or does not reduce A to its blocks.
bool modalize(const LinSys& s, ModalSys& m, ModalWork& w, double maxCond = 1e8);

// The same work in slices, for the audio thread: modalBegin starts a build, and each
// modalAdvance does one slice of it (a few tens of microseconds for the board's 32
// states), returning 0 while work remains, 1 when m is complete, -1 when the build
// failed. s must stay unchanged during the build; m is unusable until it completes.
void modalBegin(ModalWork& w);
int modalAdvance(const LinSys& s, ModalSys& m, ModalWork& w, double maxCond = 1e8);

// The length of a state array for m.
inline int modalStateSize(const ModalSys& m) { return m.nrPad + 2 * m.ncPad + m.nkPad; }

// m's arrays as the kernels' modal step takes them (valid while m is unchanged).
ModalArgs modalArgs(const ModalSys& m);

// One step with the default kernel: the output for input u with the state x, and the
// next state into xNext (another array of modalStateSize entries).
double modalStep(const ModalSys& m, const double* x, double* xNext, double u);

// Fills m's lifted form from its blocks (modalize does).
void liftModal(ModalSys& m);

// The modal form over a chunk of n samples at once (the kernels' ChunkArgs): with x the
// state at the chunk's start and u its inputs,
//   y_k = c L^k x + d u_k + sum_{j<k} (c L^(k-1-j) b) u_j,   x_n = L^n x + sum_j L^(n-1-j) b u_j.
// Every product is independent of the others: no step waits on the one before, and each
// coefficient is read once per chunk instead of once per sample. The powers of L are
// formed in extended precision, so that the slow modes' gains stay as exact as the
// single step keeps them.
constexpr int MODAL_CHUNK_MAX = 16;   // the most samples a chunk may span

struct ModalChunk {
    int n = 0, nPad = 0, S = 0;      // samples, samples padded to CHUNK_SAMPLE_LANES, state entries
    LineVec Y, Wb, lr, lp, lk;       // as ChunkArgs lays them out (Y: the heard modes' columns)
    LineVec Yall;                    // Y with a column for every mode
    std::vector<long double> work;   // scratch of the build
};

// Room in c for the modal forms of systems of up to n states, over chunks of up to
// `samples` (at most MODAL_CHUNK_MAX) samples.
void reserveChunk(ModalChunk& c, int n, int samples);
// The chunk form of m over n samples (1 <= n <= MODAL_CHUNK_MAX) into c; nothing
// allocates when c has the room.
void buildChunk(const ModalSys& m, int n, ModalChunk& c);
// c's arrays as the kernels' chunk step takes them (valid while m and c are unchanged):
// the outputs from the heard modes alone, or from every mode.
ChunkArgs chunkArgs(const ModalSys& m, const ModalChunk& c, bool heardOnly);

// State conversions: the dense state h (n entries) into the modal state x, and back
// (the silent modes taken as zero).
void modalFromDense(const ModalSys& m, const double* h, double* x);
void modalToDense(const ModalSys& m, const double* x, double* h);
// The most the unheard modes' part of the output can be from the modal state x on, as it
// decays: the sum of their terms' bounds (0 without unheard modes).
double unheardLevel(const ModalSys& m, const double* x);
// The part of the dense state h in m's silent modes, which the modal state leaves out:
// a bound on its largest entry (0 without silent modes).
double modalLeftOut(const ModalSys& m, const double* h);

}   // namespace aor
