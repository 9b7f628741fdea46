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

namespace k70 {

// The transition half-width of the first stage, as a fraction of the host's rate:
// passband to (0.5 - d) fs, stopband from (0.5 + d) fs. 0.05 where the rate leaves room
// (flat to 0.45 fs); narrower at 44.1 kHz so that nothing folds below 20 kHz.
double paFirstStageHalfWidth(double fs);

struct PaClipper {
    static constexpr int FACTOR = 8;
    // Host samples gathered before the high-rate work runs on them all at once; this
    // many samples more latency buys one pass of each stage per chunk instead of one
    // per sample.
    static constexpr int CHUNK = 8;

    explicit PaClipper(double fs);

    // One sample of the power-amp voltage in, the clipped voltage `latency()` samples
    // earlier out.
    double run(double v);
    void clear();
    int latency() const { return delay; }

    // The path's response below the clip point at f (Hz), with its latency removed
    // (real, since every stage is linear phase).
    double response(double f) const;

private:
    double fs;
    int delay = 0;
    Halfband hb1Up, hb1Down, hb2, hb3;
    Interpolator up1, up2, up3;
    Decimator down3, down2, down1;
    // The clipper's work on one chunk at the high rate: inputs and their integrals with the
    // previous chunk's last in front, and the means with the previous three in front (the
    // droop filter's history).
    double xs[FACTOR * CHUNK + 1] = {};
    double Fs[FACTOR * CHUNK + 1] = {};
    double means[FACTOR * CHUNK + 3] = {};
    double inBuf[CHUNK] = {};                          // host samples of the chunk being gathered
    double outBuf[CHUNK] = {};                         // the previous chunk's results, read one per sample
    int fill = 0;                                      // position in the chunk
    double a[2 * CHUNK], b[4 * CHUNK], c[8 * CHUNK];   // the chunk at 2x, 4x, 8x

    void processChunk();

    void clipChunk(double* c);
    void clipFixups(double* m, int n) const;
};

// Latency of the power-amp path at rate fs, in samples (what PaClipper reports).
int paLatency(double fs);

// The clipper with what the output stage needs around it: the board output delayed by
// the clipper's latency (the blend and the path with the amp off use it, so that every
// path has the same delay), and the recent amplifier voltages, from which the clipper is
// brought up to date when the amp comes on, as though it had run all along.
struct PaPath {
    explicit PaPath(double fs);

    // The board output G in, G `latency()` samples ago out.
    double delay(double G) {
        const double old = gLine[size_t(gPos)];
        gLine[size_t(gPos)] = G;
        if (++gPos == int(gLine.size())) gPos = 0;
        return old;
    }
    // This sample's amplifier voltage while the amp is off (only remembered).
    void off(double V) {
        remember(V);
        running = false;
    }
    // This sample's amplifier voltage while the amp is on: the clipped voltage
    // `latency()` samples ago.
    double on(double V);
    void clear();
    int latency() const { return clip.latency(); }

    PaClipper clip;

private:
    std::vector<double> gLine;   // the last `latency` board outputs
    std::vector<double> vLine;   // the last amplifier voltages, enough to refill the clipper
    int gPos = 0, vPos = 0;
    bool running = false;   // the clipper has seen every sample since it was filled

    void remember(double V) {
        vLine[size_t(vPos)] = V;
        if (++vPos == int(vLine.size())) vPos = 0;
    }
};

}   // namespace k70
