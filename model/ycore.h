// One channel of the amplifier: the compiled preamp board on a linear-system runner,
// control smoothing with recompile and crossfade, and the power-amp and speaker stage.
#pragma once

#include <vector>

#include "aor/linrunner.h"
#include "model/biquad.h"
#include "model/board.h"
#include "model/board_rate.h"
#include "model/halfband.h"
#include "model/outstage.h"
#include "model/settings.h"

namespace k70 {

// Input samples beyond +36 dBFS are no playing but a fault upstream (a broken plug-in
// or stream): the core limits them before they reach the circuit, and the automatic
// input reference never takes them for a peak.
constexpr double INPUT_FAULT_LEVEL = 64.0;

// The most the core's output (full-scale units, before the driver's output level) can be
// for any input within INPUT_FAULT_LEVEL. The board's impulse response, summed in
// magnitude, stays below 23 at the controls' extremes and any sample rate (the most: all
// pots up, every band boosted, speaker on or off), and the power amp clips at 42 V, so a
// real signal stays below a quarter of this. Beyond it the state has left what any
// signal can drive it to (a degenerate system, a numerical fault): the core clears it.
constexpr double OUTPUT_LIMIT = INPUT_FAULT_LEVEL * 100.0;

struct YCore {
    static constexpr int CHUNK = PaClipper::CHUNK;   // host samples per chunk

    double fs;
    int M;   // the board runs at M fs (board_rate.h)
    aor::LinRunner runner;
    YSetting cur;   // setting the running system was built from
    YSetting
        tgt;   // target setting (tgt.level, the instrument's volts per full scale, is written by the driver)
    YParts parts{};
    bool configured = false;
    int ctlCount = 0;                // samples since the last control-smoothing step
    Biquad corr;                     // the board's top-octave correction (its b: an FIR)
    double corrX1 = 0, corrX2 = 0;   // its last two inputs
    OutStage out;                    // power amp and speaker, at the board's rate
    Interpolator up;                 // host rate to the board's, when M = 2
    Decimator down;                  // and back
    double jackNow = 1.0;
    double paPeak = 0.0;
    double paMix = -1.0;   // negative: not yet set, jumps to its target
    double spkMix = -1.0;
    double levelNow = -1.0;   // input scale applied: instNow * refNow
    double instNow = 0.0;     // tgt.level, glided (one pole, 20 ms)
    double refNow = 1.0;      // 1 / input reference, glided (see block)
    double refMid = 1.0;      // first stage of refNow's glide down

    // The chunk being gathered: host samples in, the previous chunk's results out (read
    // one per sample, so the output lags by a chunk), and each sample's ramps. A
    // smoothing step that falls due inside the chunk runs before the chunk's first
    // board step, with the target positions of the sample it fell due on.
    int fill = 0;
    double inBuf[CHUNK] = {}, outBuf[CHUNK] = {};
    double jackBuf[CHUNK] = {}, levelBuf[CHUNK] = {}, paBuf[CHUNK] = {}, spkBuf[CHUNK] = {};
    int stepAt = -1;   // the sample of the chunk whose smoothing step is due, or -1
    YSetting stepTgt;
    int settleCount = 0;   // chunks since the modal form's build last advanced

    // The board's compile for the audio thread, and storage sized at construction:
    // nothing the core does after construction allocates.
    BoardCompiler compiler;
    aor::LinSys spare;             // the next system is compiled into this record
    std::vector<double> g2Saved;   // G2 before a change of parts, for the rebase
    // Another core running the same circuit (the first channel of a stereo pair, for
    // the second): its systems are copied instead of compiled again when they match.
    const YCore* twin = nullptr;
    bool fromTwin = false;   // the last compile was the twin's copy

    explicit YCore(double fs);

    // Samples by which the output lags the input: the chunk, the halfband stages and the
    // power amp's path, kept whether the amp is on or off so that switching it never
    // shifts the sound.
    int latency() const { return paLatency(fs); }

    void setTarget(const YParts& parts, const YSetting& setting);
    void restart();
    // Processes n samples of buf in place. `ref`, when given, holds the automatic input
    // reference for each sample (the loudest input so far, shared by both channels): the
    // input scale is then tgt.level / max(0.01, ref). When the reference grows, that
    // factor follows within a millisecond on a smooth two-pole glide from the very
    // sample the new peak arrived on; when it falls (after a reset), it rises at the
    // 20 ms rate of the instrument level. Without `ref` the factor is 1.
    void block(float* buf, int n, const double* ref = nullptr);

private:
    // Compiles the board for setting s with the current parts into spare.
    bool compileSpare(const YSetting& s);
    void smoothControls(const YSetting& target);
    void clearSignal();
    // Runs the gathered chunk; false after a fault (the signal state is then cleared).
    bool processChunk();
};

}   // namespace k70
