#include "model/chunk_map.h"

#include <cstring>

#include "model/clones.h"

namespace k70 {

namespace {

// Four lanes of doubles: two registers of the baseline processor, one with AVX2. The
// maps' rows are read in place as such lanes (they are aligned to 32 bytes).
typedef double V4 __attribute__((vector_size(32), may_alias));

// The chunk's products, column by column: each state and each input adds its column to
// the outputs and to the states after, in vector lanes. (No contraction into fused
// multiply-adds, so that every processor gives the same sums.)
K70_AVX2_CLONES void products(const ChunkMap& m, const double* s, const double* x, double* out,
                              double* after) {
    constexpr int S = ChunkMap::MAX_STATES / 4, N = ChunkMap::MAX_N / 4;
    V4 o[N] = {}, a[S] = {};
    const auto add = [&](const double* toOut, const double* toState, double v) {
        const V4 b = {v, v, v, v};
        for (int i = 0; i < N; ++i) o[i] += reinterpret_cast<const V4*>(toOut)[i] * b;
        for (int i = 0; i < S; ++i) a[i] += reinterpret_cast<const V4*>(toState)[i] * b;
    };
    for (int c = 0; c < m.states; ++c) add(m.stateToOut[c], m.stateToState[c], s[c]);
    for (int j = 0; j < m.n; ++j) add(m.inputToOut[j], m.inputToState[j], x[j]);
    std::memcpy(out, o, sizeof o);
    std::memcpy(after, a, sizeof a);
}

}   // namespace

void ChunkMap::run(double* s, const double* x, double* y) const {
    double out[MAX_N], after[MAX_STATES];
    products(*this, s, x, out, after);
    for (int k = 0; k < n; ++k) y[k] = out[k];
    for (int r = 0; r < states; ++r) s[r] = after[r];
}

namespace {

// The states after the chunk alone, in vector lanes: the first 4 S rows (zero beyond the
// map's states); even and odd samples in two sums, so that each waits on half as many
// adds.
template <int S>
inline __attribute__((always_inline)) void lanesAfter(const ChunkMap& m, const double* s, int first,
                                                      const double* x, double* after) {
    V4 even[S] = {}, odd[S] = {};
    for (int c = 0; c < first; ++c) {
        const V4 b = {s[c], s[c], s[c], s[c]};
        for (int i = 0; i < S; ++i) even[i] += reinterpret_cast<const V4*>(m.stateToState[c])[i] * b;
    }
    // (Samples in pairs, each sum named: picked through a pointer, the sums would live in
    // memory and every add would wait on the store before it.)
    int j = 0;
    for (; j + 2 <= m.n; j += 2) {
        const V4 b0 = {x[j], x[j], x[j], x[j]}, b1 = {x[j + 1], x[j + 1], x[j + 1], x[j + 1]};
        for (int i = 0; i < S; ++i) {
            even[i] += reinterpret_cast<const V4*>(m.inputToState[j])[i] * b0;
            odd[i] += reinterpret_cast<const V4*>(m.inputToState[j + 1])[i] * b1;
        }
    }
    if (j < m.n) {
        const V4 b = {x[j], x[j], x[j], x[j]};
        for (int i = 0; i < S; ++i) even[i] += reinterpret_cast<const V4*>(m.inputToState[j])[i] * b;
    }
    for (int i = 0; i < S; ++i) even[i] += odd[i];
    std::memcpy(after, even, sizeof even);
}

// Only the lanes that hold the first `first` states.
K70_AVX2_CLONES void statesAfter(const ChunkMap& m, const double* s, int first, const double* x,
                                 double* after) {
    static_assert(ChunkMap::MAX_STATES == 8, "one or two lanes of four");
    if (first <= 4) lanesAfter<1>(m, s, first, x, after);
    else lanesAfter<2>(m, s, first, x, after);
}

}   // namespace

void ChunkMap::advance(double* s, int first, const double* x) const {
    double after[MAX_STATES];
    statesAfter(*this, s, first, x, after);
    for (int r = 0; r < first; ++r) s[r] = after[r];
}

}   // namespace k70
