// The speaker's filters over a whole chunk at once.
//
// The vented box (two state-variable sections), the voice coil's and the cone's
// low-passes are linear and fixed, so a chunk of n samples through them is one linear
// map of the eight states before it and the n inputs: the outputs are a product with the
// states plus a lower-triangular product with the inputs, and the states after the
// chunk a product with both. The products have no recursion to wait on and run in
// vector lanes, where the sections step by step make each sample wait on the last
// through four filters. The maps' columns are what the sections' own steps make of each
// unit state (no input) and of each unit input sample (from rest), so the chunk runs
// what the sections run, to rounding.
#pragma once

#include "model/biquad.h"
#include "model/paclip.h"
#include "model/svf.h"

namespace k70 {

struct SpeakerChunk {
    // States: box[0]'s ic1, ic2, box[1]'s ic1, ic2, the coil's z1, z2, the cone's z1, z2.
    // The box comes first and never depends on the rest: the top-left block of the state
    // map and the first four entries of each input's row are the box's own chunk.
    static constexpr int STATES = 8, BOX_STATES = 4;
    static constexpr int MAX_N = 2 * PaClipper::CHUNK;

    int n = 0;
    alignas(64) double stateToState[STATES][STATES] = {};   // [before][after]
    alignas(64) double inputToState[MAX_N][STATES] = {};    // [input sample][after]
    alignas(64) double stateToOut[STATES][MAX_N] = {};      // [before][output sample]
    alignas(64) double inputToOut[MAX_N][MAX_N] = {};       // [input][output], zero above the diagonal

    // The maps of these sections for chunks of n samples (n <= MAX_N).
    void design(const SvfHp* box, const Biquad& coil, const Biquad& cone, int n);

    // A chunk of n inputs x through the sections, whose states it takes and updates;
    // the speaker's output into y.
    void run(SvfHp* box, Biquad& coil, Biquad& cone, const double* x, double* y) const;
    // Only the box, whose output goes unheard: its states after the chunk.
    void runBox(SvfHp* box, const double* x) const;
};

}   // namespace k70
