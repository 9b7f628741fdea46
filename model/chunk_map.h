// A fixed linear filter over a whole chunk at once.
//
// A chunk of n samples through a linear, time-invariant filter is one linear map of its
// states before the chunk and the n inputs: the outputs are a product with the states
// plus a lower-triangular product with the inputs, and the states after the chunk a
// product with both. The products have no recursion to wait on and run in vector lanes,
// where the filter step by step makes each sample wait on the last. The map's columns
// are what the filter's own steps make of each unit state (no input) and of each unit
// input sample (from rest), so the chunk runs what the filter runs, to rounding.
#pragma once

namespace k70 {

struct ChunkMap {
    static constexpr int MAX_STATES = 8, MAX_N = 16;

    int states = 0, n = 0;
    alignas(64) double stateToState[MAX_STATES][MAX_STATES] = {};   // [before][after]
    alignas(64) double inputToState[MAX_N][MAX_STATES] = {};        // [input sample][after]
    alignas(64) double stateToOut[MAX_STATES][MAX_N] = {};          // [before][output sample]
    alignas(64) double inputToOut[MAX_N][MAX_N] = {};               // [input][output], zero above the diagonal

    // The map of a filter with `states` states (at most MAX_STATES) over chunks of `len`
    // samples (at most MAX_N). F is copied and driven through: set(const double*) loads
    // its states, get(double*) reads them, step(x) runs one sample and returns its output.
    template <class F>
    void design(const F& filter, int states, int len);

    // A chunk of inputs x through the filter whose states s (in order) it updates; the
    // outputs into y.
    void run(double* s, const double* x, double* y) const;
    // Only the first `first` states after the chunk, where they depend on no other
    // state (the head of a chain of filters, whose output goes unheard).
    void advance(double* s, int first, const double* x) const;
};

template <class F>
void ChunkMap::design(const F& filter, int nStates, int len) {
    *this = ChunkMap{};
    states = nStates < MAX_STATES ? nStates : MAX_STATES;
    n = len < MAX_N ? len : MAX_N;
    for (int c = 0; c < states + n; ++c) {
        F f = filter;
        double s[MAX_STATES] = {};
        if (c < states) s[c] = 1.0;
        f.set(s);
        for (int k = 0; k < n; ++k) {
            const double y = f.step(k == c - states ? 1.0 : 0.0);
            if (c < states) stateToOut[c][k] = y;
            else inputToOut[c - states][k] = y;
        }
        f.get(s);
        for (int r = 0; r < states; ++r) {
            if (c < states) stateToState[c][r] = s[r];
            else inputToState[c - states][r] = s[r];
        }
    }
}

}   // namespace k70
