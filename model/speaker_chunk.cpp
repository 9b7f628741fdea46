/*
 * Turns the speaker's four filters into matrices once, then replaces their sample-by-sample
 * recursion with matrix products. design probes copies of the filters and fills the maps. run and
 * runBox read the live filter states, apply the maps and write the states back. They never read
 * the coefficients passed in, so design must run first and again whenever a coefficient changes.
 */
#include "model/speaker_chunk.h"

namespace k70 {

namespace {

struct Sections {
    SvfHp box[2];
    Biquad coil, cone;

    // The index order here is the maps' state order; getStates and the write-backs in run must
    // keep to it.
    double* state(int i) {
        double* s[SpeakerChunk::STATES] = {&box[0].ic1, &box[0].ic2, &box[1].ic1, &box[1].ic2,
                                           &coil.z1,    &coil.z2,    &cone.z1,    &cone.z2};
        return s[i];
    }
    double run(double x) { return cone.run(coil.run(box[1].run(box[0].run(x)))); }
};

void getStates(const SvfHp* box, const Biquad& coil, const Biquad& cone, double* s) {
    s[0] = box[0].ic1;
    s[1] = box[0].ic2;
    s[2] = box[1].ic1;
    s[3] = box[1].ic2;
    s[4] = coil.z1;
    s[5] = coil.z2;
    s[6] = cone.z1;
    s[7] = cone.z2;
}

}   // namespace

void SpeakerChunk::design(const SvfHp* box, const Biquad& coil, const Biquad& cone, int len) {
    *this = SpeakerChunk{};
    n = len < MAX_N ? len : MAX_N;
    for (int c = 0; c < STATES + n; ++c) {
        Sections q{{box[0], box[1]}, coil, cone};
        // The copies bring along the caller's current states; each probe must start from rest or
        // its column would hold more than one unit's effect.
        q.box[0].clear();
        q.box[1].clear();
        q.coil.clear();
        q.cone.clear();
        if (c < STATES) *q.state(c) = 1.0;
        for (int k = 0; k < n; ++k) {
            // Column 10, for example, is input 2: the 1.0 goes in at k = 2. For a state column c -
            // STATES is negative, so the input stays silent.
            const double y = q.run(k == c - STATES ? 1.0 : 0.0);
            if (c < STATES) stateToOut[c][k] = y;
            else inputToOut[c - STATES][k] = y;
        }
        for (int r = 0; r < STATES; ++r) {
            if (c < STATES) stateToState[c][r] = *q.state(r);
            else inputToState[c - STATES][r] = *q.state(r);
        }
    }
}

namespace {

// The chunk's products, column by column: each state and each input adds its column to
// the outputs and to the states after, in vector lanes. (No contraction into fused
// multiply-adds, so that every processor gives the same sums.)
// Four lanes of doubles: two registers of the baseline processor, one with AVX2.
typedef double V4 __attribute__((vector_size(32), aligned(32)));

__attribute__((target_clones("avx2", "default"))) void products(const SpeakerChunk& m, const double* s,
                                                                const double* x, double* out, double* after) {
    constexpr int S = SpeakerChunk::STATES / 4, N = SpeakerChunk::MAX_N / 4;
    V4 o[N] = {}, a[S] = {};
    const auto add = [&](const double* toOut, const double* toState, double v) {
        const V4 b = {v, v, v, v};
        // The aligned loads rely on the maps' alignas and on row lengths that are multiples of
        // four. Entries past n are zero from design's reset, so full rows can be summed.
        for (int i = 0; i < N; ++i) o[i] += reinterpret_cast<const V4*>(toOut)[i] * b;
        for (int i = 0; i < S; ++i) a[i] += reinterpret_cast<const V4*>(toState)[i] * b;
    };
    for (int c = 0; c < SpeakerChunk::STATES; ++c) add(m.stateToOut[c], m.stateToState[c], s[c]);
    for (int j = 0; j < m.n; ++j) add(m.inputToOut[j], m.inputToState[j], x[j]);
    for (int i = 0; i < N; ++i)
        for (int l = 0; l < 4; ++l) out[4 * i + l] = o[i][l];
    for (int i = 0; i < S; ++i)
        for (int l = 0; l < 4; ++l) after[4 * i + l] = a[i][l];
}

}   // namespace

void SpeakerChunk::run(SvfHp* box, Biquad& coil, Biquad& cone, const double* x, double* y) const {
    double s[STATES], after[STATES], out[MAX_N];
    getStates(box, coil, cone, s);
    products(*this, s, x, out, after);
    // Only n results are copied, as y may be shorter than MAX_N. x has been fully read by now, so
    // y may be the same buffer.
    for (int k = 0; k < n; ++k) y[k] = out[k];
    box[0].ic1 = after[0];
    box[0].ic2 = after[1];
    box[1].ic1 = after[2];
    box[1].ic2 = after[3];
    coil.z1 = after[4];
    coil.z2 = after[5];
    cone.z1 = after[6];
    cone.z2 = after[7];
}

// The coil's and cone's states stay as they were.
void SpeakerChunk::runBox(SvfHp* box, const double* x) const {
    // Even and odd samples in two sums, so that each waits on half as many adds.
    const double s[BOX_STATES] = {box[0].ic1, box[0].ic2, box[1].ic1, box[1].ic2};
    double acc[2][BOX_STATES] = {};
    for (int c = 0; c < BOX_STATES; ++c)
        for (int r = 0; r < BOX_STATES; ++r) acc[0][r] += stateToState[c][r] * s[c];
    // x[0] goes to acc[0] and x[1] to acc[1]; the state terms are already in acc[0].
    for (int j = 0; j + 1 < n; j += 2)
        for (int r = 0; r < BOX_STATES; ++r) {
            acc[0][r] += inputToState[j][r] * x[j];
            acc[1][r] += inputToState[j + 1][r] * x[j + 1];
        }
    box[0].ic1 = acc[0][0] + acc[1][0];
    box[0].ic2 = acc[0][1] + acc[1][1];
    box[1].ic1 = acc[0][2] + acc[1][2];
    box[1].ic2 = acc[0][3] + acc[1][3];
}

}   // namespace k70
