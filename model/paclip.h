// The power amplifier's clipper without aliasing.
//
// The soft clipper's harmonics reach far beyond the host's Nyquist frequency; sampled
// at the host's rate they fold back as inharmonic tones. Here the clipper runs at eight
// times the rate (three linear-phase halfband stages up and three down), and at that
// rate on first-order antiderivative anti-aliasing: each output is the clipper's mean
// over the straight line between two input samples, (F(x) - F(x1)) / (x - x1) with F the
// clipper's integral, which suppresses what still folds at the high rate. Below the
// clip point that mean is (x + x1) / 2, a half-sample delay and a slight droop that a
// four-tap filter (-1, 5, 5, -1) / 8 cancels within 0.01 dB up to 0.45 of the host's
// rate. The whole path is then a pure delay of a whole number of samples below the
// clip point: linear phase, no ripple to speak of, and a latency the plug-in reports.
//
// Everything is sized in the constructor; `run` neither allocates nor calls the system.
#pragma once

#include <cstddef>
#include <vector>

#include "model/halfband.h"
#include "model/iir.h"

namespace k70 {

// The transition half-width of the first stage, as a fraction of the host's rate:
// passband to (0.5 - d) fs, stopband from (0.5 + d) fs. 0.05 where the rate leaves room
// (flat to 0.45 fs); narrower at 44.1 kHz so that nothing folds below 20 kHz.
double paFirstStageHalfWidth(double fs);

// The first stage's pair (host rate <-> twice it), for host rate fs: the interpolator's
// halfband (80 dB) and the decimator's (90 dB). Below 80 kHz the board runs inside this
// pair (boardFactor, board_rate.h); above, the clipper uses it itself.
struct FirstStage {
    Halfband up, down;
};
FirstStage paFirstStage(double fs);

// The soft clipper's integral (softClipIntegral) of each x[k] into F[k], n a multiple of
// four: the fast form the clipper runs on, from a table of polynomials, exact to about
// 1e-13 relative.
void clipIntegrals(const double* x, double* F, int n);

// The clipper's input rate is M times the host's rate fs (M = 1 or 2); it takes and
// returns chunks of M * CHUNK samples at that rate and clips at 8 fs, through the
// halfband stages from there: three from the host rate, two from twice it.
struct PaClipper {
    static constexpr int FACTOR = 8;
    // Host samples per chunk: the high-rate work runs on a chunk at once, one pass of
    // each stage per chunk instead of one per sample. The DSP core gathers the chunks.
    static constexpr int CHUNK = 8;

    PaClipper(double fs, int M);

    // One chunk of M * CHUNK voltages in, the clipped voltages delay() samples (of the
    // clipper's input rate) earlier out; in and out may be the same array.
    void run(const double* in, double* out);
    void clear();
    int delay() const { return delaySamples; }
    int chunk() const { return M * CHUNK; }

    // The path's response below the clip point at f (Hz), with its delay removed (real,
    // since every stage is linear phase).
    double response(double f) const;

private:
    double fs;
    int M;
    int delaySamples = 0;
    Halfband hb1Up, hb1Down, hb2, hb3;
    Interpolator up1, up2, up3;
    Decimator down3, down2, down1;
    // The clipper's work on one chunk at the high rate: inputs and their integrals with the
    // previous chunk's last in front, and the means with the previous three in front (the
    // droop filter's history).
    double xs[FACTOR * CHUNK + 1] = {};
    double Fs[FACTOR * CHUNK + 1] = {};
    double means[FACTOR * CHUNK + 3] = {};
    double a[2 * CHUNK], b[4 * CHUNK], c[8 * CHUNK];   // the chunk at 2x, 4x, 8x

    void clipChunk(double* c);
    void clipFixups(double* m, int n) const;
};

// Latency of the amplifier's whole path at host rate fs, in host samples: the chunk, the
// first stage's pair and the clipper's stages (what the plug-in reports, whether the amp
// is on or off and whatever rate the board runs at).
int paLatency(double fs);

// The clipper with what the output stage needs around it, at the clipper's input rate
// M fs, a chunk at a time: the amplifier's input filter (its gain, 19 at DC rising to
// 199) ahead of the clipper; the board output delayed by the clipper's delay (the blend
// and the path with the amp off use it, so that every path has the same delay); and the
// recent inputs of the amplifier, from which the clipper is brought up to date when the
// amp comes on, as though it had run all along.
//
// While the amp is off nothing of it is heard: its input filter's state then advances a
// chunk at a time by one product (the filter's state after a chunk is a fixed
// combination of its state before and the chunk's inputs), and the filter's outputs,
// which only the clipper's refill needs, are made from the remembered inputs when the
// amp comes on.
struct PaPath {
    PaPath(double fs, int M);

    // A chunk of board outputs g into out (which may be g): each becomes the one
    // delay() samples earlier.
    void delay(const double* g, double* out);
    // A chunk of amplifier inputs (volts at its input) while the amp is off: remembered,
    // and the input filter's state brought past them.
    void off(const double* x);
    // A chunk of amplifier inputs while the amp is on: their voltages after the input
    // filter into v (the clipper's input), the clipped voltages delay() samples earlier
    // into out.
    void on(const double* x, double* v, double* out);
    void clear();
    int delay() const { return clip.delay(); }
    int chunk() const { return clip.chunk(); }

    PaClipper clip;
    Iir eq;   // the amplifier's input filter (bilinear: its corners lie near 10 Hz)

private:
    std::vector<double> gLine;   // board outputs, oldest first; the last `delay` end before gPos
    int gPos = 0;                // where the next chunk goes
    // The last chunks of amplifier inputs, enough to refill the clipper, each with the
    // input filter's state at its start.
    std::vector<double> xLine, zLine;
    int xPos = 0;           // the oldest chunk, in chunks
    bool running = false;   // the clipper has seen every chunk since it was filled
    // The input filter over a chunk: state after = eqDecay * state before + sum of
    // eqInput[k] * x[k].
    double eqDecay = 0.0;
    double eqInput[2 * PaClipper::CHUNK] = {};

    void remember(const double* x);
};

}   // namespace k70
