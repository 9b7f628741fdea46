// Power amplifier ("MA board") and speaker stage behind the preamp board: analog
// prototypes of the five fixed filters, the soft clipper and the per-sample stage.
#pragma once

#include <complex>

#include "model/biquad.h"
#include "model/iir.h"
#include "model/paclip.h"
#include "model/chunk_map.h"
#include "model/svf.h"

namespace k70 {

// Soft clipping of the output transistors: linear up to the knee, then tanh towards
// the limit, CLIP_SPAN_V above it.
constexpr double CLIP_KNEE_V = 38.0, CLIP_SPAN_V = 4.0;
constexpr double CLIP_LIMIT_V = CLIP_KNEE_V + CLIP_SPAN_V;

// The power amp works in volts: the board's output (relative to the input signal) times
// the input scale (the instrument's volts per full-scale unit) times this fixed drive is
// the amplifier's input, and its output comes back to full-scale units at this many volts.
constexpr double AMP_DRIVE = 8.15;
constexpr double AMP_FULL_SCALE_V = 48.0;

// The 15-inch driver in its 78-litre vented box: the speaker's figures, from which its
// filters are designed (the editor's plot evaluates those very filters).
namespace speaker {
constexpr double TWO_PI = 2.0 * 3.141592653589793;
constexpr double F_DRIVER = 34.2;                  // driver resonance, Hz
constexpr double Q_DRIVER = 0.34;                  // driver total Q
constexpr double F_BOX = 50.0;                     // box (port) tuning, Hz
constexpr double Q_LOSS = 7.0;                     // box losses
constexpr double V_AS = 336.0;                     // litres of air as stiff as the driver's suspension
constexpr double V_BOX = 78.0;                     // litres
constexpr double TD = 1.0 / (TWO_PI * F_DRIVER);   // driver time constant, s
constexpr double TB = 1.0 / (TWO_PI * F_BOX);      // box time constant, s
constexpr double ALPHA = V_AS / V_BOX;             // compliance ratio of driver to box
// Voice coil: its inductance against its resistance, a first-order low-pass.
constexpr double COIL_L = 0.33e-3, COIL_R = 6.15;
constexpr double COIL_TAU = COIL_L / COIL_R;
// Cone break-up: a second-order low-pass at 4 kHz.
constexpr double CONE_F = 4000.0, CONE_Q = 0.7;
constexpr double CONE_W0 = TWO_PI * CONE_F;
}   // namespace speaker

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

// The prototype's response at f (Hz): H(j 2 pi f).
std::complex<double> protoResponse(const Proto& p, double f);

// Output transistors' soft limit: linear up to 38 V, then tanh towards 42 V.
double softClip(double v);
// Its integral from 0: v^2 / 2 up to 38 V, then 722 + 38 (|v| - 38) + 16 ln cosh((|v| - 38) / 4)
// (722 = 38^2 / 2, 16 = 4^2). Even in v; its derivative is softClip.
double softClipIntegral(double v);

// The speaker's fourth-order box as two second-order sections (the prototype's poles in
// conjugate pairs, unity gain at high frequencies each), at rate R.
void designBox(double R, SvfHp* sections);
// The voice coil's and the cone's low-passes at rate R, magnitude-matched to their
// prototypes up to 22 kHz (biquad.h): a bilinear design would lose the top octave.
Biquad designCoil(double R);
Biquad designCone(double R);

// The speaker's sections as one filter: the box, then the voice coil and the cone. Its
// states in order: box[0]'s ic1, ic2, box[1]'s, the coil's z1, z2, the cone's; the first
// BOX_STATES are the box's, which depend on no other.
struct Speaker {
    static constexpr int STATES = 8, BOX_STATES = 4;
    SvfHp box[2];
    Biquad coil, cone;

    void set(const double* s);
    void get(double* s) const;
    double step(double x) { return cone.run(coil.run(box[1].run(box[0].run(x)))); }
    void clear();
};

// The power amp and the speaker behind the board, at the board's rate M fs, a chunk of
// M * PaClipper::CHUNK samples at a time. With the amp and the speaker off, the output
// is the board output, delay() samples late; every path has that delay.
struct OutStage {
    OutStage(double fs, int M);

    // G: the chunk of board outputs (relative to the input signal); L: the input scale
    // in volts per full-scale unit, pa and spk the power-amp and speaker blends (0..1),
    // each per sample of the chunk. Writes the chunk's output into e, and raises peak to
    // the largest |V| before the clipper while the amp is on.
    void run(const double* G, const double* L, const double* pa, const double* spk, double* e, double& peak);
    // The same with both blends at zero all through the chunk: neither the amp nor the
    // speaker is heard, the output is the delayed board output, and the amp's input
    // filter and the box keep up with the signal.
    void runUnheard(const double* G, const double* L, double* e);
    void clear();
    int delay() const { return path.delay(); }
    int chunk() const { return path.chunk(); }

    Iir ampHp;         // coupling high-pass after the clipper
    Speaker speaker;   // vented box, voice coil, 4 kHz cone
    PaPath path;       // the power-amp gain and the clipper, and the delay every path shares with it

    // The speaker's chunk map (chunk_map.h), for while the speaker is fully in, and its
    // box alone (the first BOX_STATES) while it is out.
    ChunkMap speakerMap;

private:
    // The coupling high-pass's chunk of silence while the amp is off.
    void decayCoupling();
};

// The small-signal magnitude at f (Hz) of everything a DSP core at host rate fs puts
// around the board's compiled circuit: the board's top-octave correction, the first
// halfband pair when the board runs at twice the rate, and, when selected, the power
// amp's filters with its clipper's path below the clip point and the speaker's filters.
// With the board's own digital response, |H(j 2 pi fw)| of its netlist at the warped
// frequency fw = (R / pi) tan(pi f / R) for R = boardRate, this is what plays. The fixed
// gains (8.15, the input scale, 1/48) are left out: curves relative to a reference
// frequency do not need them.
struct PlayedResponse {
    explicit PlayedResponse(double fs);
    double boardRate() const { return R; }
    double magnitude(double f, bool powerAmp, bool speaker) const;

private:
    double R;
    int M;
    Biquad corr;
    FirstStage first;
    Iir ampEq, ampHp;
    SvfHp box[2];
    Biquad coil, cone;
    PaClipper clip;
};

}   // namespace k70
