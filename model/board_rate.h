// The rate the board runs at, and the correction of its top octave.
//
// The board is compiled by the trapezoidal rule, whose response at f is the circuit's at
// the warped frequency (R / pi) tan(pi f / R) for the rate R it runs at. At 44.1 kHz that
// shows at 16 kHz what the circuit does at 30 kHz, six to seven dB too dull; at twice
// the rate the same squeeze costs about 1 dB at 16 kHz and 2 dB at 20 kHz. So below
// 80 kHz the board runs at twice the host's rate, inside the first halfband pair of the
// power amp's oversampling, which every path shares; and where it runs below 150 kHz a
// fixed correction restores what the squeeze still takes: a three-tap filter fitted, in
// squared magnitude and least squares of the relative error from 20 Hz to 22 kHz, to
// the ratio of the circuit's response to its warped one at the stock setting. The top
// octave is set by fixed parts (the output network, the Miller and follower
// capacitors), so one correction serves every setting to within 0.1 dB up to 10 kHz
// and 0.35 dB up to 20 kHz.
#pragma once

#include "model/biquad.h"

namespace k70 {

// Rates below this run the board at twice the host's rate.
constexpr double BOARD_DOUBLE_BELOW = 80000.0;
// Board rates below this get the correction.
constexpr double BOARD_CORRECT_BELOW = 150000.0;

// The factor M of the board's rate M fs over the host's rate fs: 2 or 1.
inline int boardFactor(double fs) { return fs < BOARD_DOUBLE_BELOW ? 2 : 1; }

// The correction for a board running at R Hz (pass-through from BOARD_CORRECT_BELOW up).
// The design runs about 200 small-signal analyses of the board: the result is kept per
// rate, so that the plug-in's cores and its editor compute it once. Not for the audio
// thread.
Biquad boardCorrection(double R);

}   // namespace k70
