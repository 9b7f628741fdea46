// Frequency-response curves for the editor's plot: the small-signal response of what the
// plug-in plays for a setting, relative to 1 kHz, the policy that decides when a frame
// recomputes them, and the plot drawing.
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

// How many grid points lie below the Nyquist frequency of rate fs (all 120 from 40 kHz up).
int curvePointsBelow(double fs);

// 20 log10 of h / ref, floored at -240 dB (a zero or undefined ratio lands on the floor).
double relDb(double h, double ref);

// What the plug-in plays for setting S at rate fs, in small signal, relative to 1 kHz,
// into v: one value for each grid point below Nyquist (the curve ends there). It is the
// digital system that runs: the compiled board (the bilinear image of its netlist with
// the stock parts), the power amp's filters and anti-alias path when S.powerAmp is set,
// the speaker's filters when S.speaker is set. A sample rate that is not positive is
// taken as 48 kHz.
void responseCurve(const k70::YSetting& S, double fs, std::vector<double>& v);

// The body of the view's `curves` callback: cur from the current setting, svc from the
// service setting (all pots at 10, EQ flat; level, jack, power amp and speaker as in
// the current setting).
void fillCurves(const k70::YSetting& current, double fs, std::vector<double>& cur, std::vector<double>& svc);

// Key of the parameters the curves depend on: p0..p11 and p13, "%.4g|" each.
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
