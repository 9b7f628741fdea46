// Power amplifier ("MA board") and speaker stage behind the preamp board: analog
// prototypes of the five fixed filters, the soft clipper and the per-sample stage.
#pragma once

#include "model/iir.h"
#include "model/paclip.h"

namespace k70 {

// An analog prototype H(s) = sum num[k] s^k / sum den[k] s^k of order `order`.
struct Proto {
    int order;
    double num[5];
    double den[5];
};

// Power-amp gain: 19 at DC rising to 199 in the audio band.
Proto ampEqProto();
// High-pass after the clipper, time constant 17.6 ms.
Proto ampHpProto();
// 15-inch driver (34.2 Hz, Qt 0.34) in a vented box tuned to 50 Hz (QL 7, compliance
// ratio 4.31): fourth-order high-pass with unity gain at high frequencies.
Proto boxHpProto();
// Voice-coil inductance against its resistance: low-pass with tau = 0.33 mH / 6.15 ohm.
Proto coilLpProto();
// Cone break-up: second-order low-pass at 4 kHz, Q 0.7.
Proto coneLpProto();

Iir design(const Proto& p, double fs);

// Output transistors' soft limit: linear up to CLIP_KNEE (38 V), then a tanh of scale
// CLIP_SPAN (4 V) towards their sum, 42 V.
constexpr double CLIP_KNEE = 38.0;
constexpr double CLIP_SPAN = 4.0;
double softClip(double v);
// Its integral from 0: v^2 / 2 up to 38 V, then 722 + 38 (|v| - 38) + 16 ln cosh((|v| - 38) / 4)
// (722 = 38^2 / 2, 16 = 4^2). Even in v; its derivative is softClip.
double softClipIntegral(double v);

// The stage's running state, as held by the DSP core.
struct OutStageRefs {
    Iir& ampEq;
    Iir& ampHp;
    Iir& boxHp;
    Iir& coilLp;
    Iir& coneLp;
    double& paPeak;
    PaPath& pa;   // the clipper, and the delay every path shares with it
};

// The output stage's small-signal magnitude at f (Hz) as the core runs it at rate fs:
// the digital filters it designs, on the unit circle. With the power amp, its two
// filters and the clipper's path below the clip point; with the speaker, its three.
// The fixed gains (8.15, the input scale, 1/48) are left out: curves relative to a
// reference frequency do not need them.
struct OutStageResponse {
    explicit OutStageResponse(double fs);
    double magnitude(double f, bool powerAmp, bool speaker) const;

private:
    double fs;
    Iir ampEq, ampHp, boxHp, coilLp, coneLp;
    PaClipper clip;
};

// One sample: G the board output (relative to the input signal), L the input scale in
// volts per full-scale unit, pa and spk the power-amp and speaker blends (0..1). The
// result lags G by the power-amp path's latency, whether the amp is on or off.
double outStage(OutStageRefs st, double G, double L, double pa, double spk);

}   // namespace k70
