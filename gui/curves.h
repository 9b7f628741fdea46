// Frequency-response curves of the preamp board for the editor's plot: the analytic
// speaker model, the small-signal response of a setting relative to 1 kHz, the policy
// that decides when a frame recomputes them, and the plot drawing.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "model/settings.h"

namespace ygui {

struct Gui;

constexpr int CURVE_POINTS = 120;   // 20 Hz .. 20 kHz, logarithmic, both ends

// Plot frequency of grid point i: 20 * 1000^(i / 119).
double curveFreq(int i);

// Magnitude of the 15-inch driver in its 78-litre vented box (driver resonance 34.2 Hz,
// box tuned to 50 Hz) with voice-coil inductance and a 4 kHz cone roll-off.
double speakerMag(double f);

// 20 log10 of h / ref, floored at -240 dB (a zero or undefined ratio lands on the floor).
double relDb(double h, double ref);

// Response of the board for setting S, relative to 1 kHz, into v (resized to 120):
// the stock parts at sample rate fs, output node "o", times the speaker model when
// S.speaker is set. A sample rate that is not positive is taken as 48 kHz (the AC
// analysis recovers each capacitance from its companion conductance divided by fs).
void responseCurve(const k70::YSetting& S, double fs, std::vector<double>& v);

// The body of the view's `curves` callback: cur from the current setting with the power
// amp cleared, svc from the service setting (all pots at 10, EQ flat; level, jack and
// speaker as in the current setting).
void fillCurves(const k70::YSetting& current, double fs, std::vector<double>& cur, std::vector<double>& svc);

// Key of the parameters the curves depend on: p0..p10 and p13, "%.4g|" each.
std::string curveKeyOf(const double* p);

// Brings the view's curves up to date for parameter values p[0..15] at steady-clock
// time `now` (seconds): recomputes when the key changed and the last computation is
// more than 0.1 s old (or there is none yet), otherwise marks the work pending.
// Returns true when it called `curves`.
bool updateCurves(Gui& g, const double* p, double now);

// Steady-clock time in seconds.
double steadySeconds();

// Vertical range of the plot for the two curves: lo, hi (dB) and the grid step.
void plotRange(const std::vector<double>& cur, const std::vector<double>& svc, double& lo, double& hi,
               double& step);

// Draws the response plot into cr, whose frame is the lower area translated by
// (0, 150): 1200 x 300 units. `speaker` selects the title.
void drawPlot(cairo_t* cr, const std::vector<double>& cur, const std::vector<double>& svc, bool speaker);

}   // namespace ygui
