// Hit-testing window points against the panel's controls (gui/panel_geom.h) and the
// mapping between dial positions (0..10) and parameter values.
#include "gui/view.h"
#include "model/param_ids.h"

#include <cairo.h>

#include <cmath>

namespace ygui {

namespace {

// The INPUT knob spans 1 mV to 5000 mV logarithmically.
constexpr double INPUT_MAX_MV = 5000.0;
const double LN_INPUT_MAX = std::log(INPUT_MAX_MV);
constexpr double INPUT_DEFAULT_MV = 100.0;   // the instrument level's default

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}   // namespace

// 9 is INPUT, and anything else outside the photo knobs, hitKnob's -1 included, is taken as
// OUTPUT, so callers must sort out a miss first.
int knobParam(int k) {
    if (k >= 0 && k < N_PHOTO_KNOBS) return KPARAM[k];
    return k == 9 ? k70::P_LEVEL : k70::P_OUTPUT;
}

double knobDefault(int k) {
    if (k < N_PHOTO_KNOBS) return 5.0;                       // pots at 5, every EQ band flat
    if (k == 9) return 10.0 * inputDial(INPUT_DEFAULT_MV);   // 100 mV on the INPUT dial
    return 6.0;                                              // 0 dB on the OUTPUT dial
}

// Clamping to 1 mV keeps the logarithm defined and makes 0 the lowest result; 5000 mV gives 1.
double inputDial(double mv) { return std::log(clampd(mv, 1.0, INPUT_MAX_MV)) / LN_INPUT_MAX; }

Gui::~Gui() {
    if (photo) cairo_surface_destroy(photo);
    if (photoCache) cairo_surface_destroy(photoCache);
}

// Photo knobs are tried first, and the lowest index wins where hit circles overlap.
int Gui::hitKnob(double x, double y) const {
    const FramePoint p = photoPoint(width, x, y);
    for (int k = 0; k < N_PHOTO_KNOBS; ++k) {
        const double dx = p.x - YKG[k].cx, dy = p.y - YKG[k].cy, rr = KNOB_HIT_SCALE * YKG[k].r;
        if (dx * dx + dy * dy <= rr * rr) return k;
    }
    const FramePoint l = lowerPoint(width, x, y);
    for (int i = 0; i < 2; ++i) {
        const double dx = l.x - KN_X[i], dy = l.y - KN_Y;
        if (dx * dx + dy * dy <= KN_HIT_R * KN_HIT_R) return 9 + i;
    }
    return -1;
}

int Gui::hitSwitch(double x, double y, int& half) const {
    const FramePoint l = lowerPoint(width, x, y);
    half = -1;
    // Written as a negated range so that a NaN coordinate counts as a miss.
    if (!(l.y >= SW_Y0 && l.y <= SW_Y1)) return -1;
    for (int z = 0; z < 3; ++z) {
        if (l.x >= SW_X0[z] && l.x <= SW_X1[z]) {
            half = l.y >= SW_MID ? 1 : 0;
            return SW_P[z];
        }
    }
    return -1;
}

double Gui::knobVal(int k) const {
    if (k >= 0 && k < N_PHOTO_KNOBS) {
        const double v = getParam(KPARAM[k]);
        return k >= FIRST_EQ_KNOB ? v + 5.0 : v;
    }
    if (k == 9) return 10.0 * inputDial(getParam(k70::P_LEVEL));
    return (getParam(k70::P_OUTPUT) + 36.0) / 60.0 * 10.0;
}

void Gui::setKnob(int k, double pos) {
    if (std::isnan(pos)) return;   // no position, no write
    pos = clampd(pos, 0.0, 10.0);
    if (k >= 0 && k < N_PHOTO_KNOBS) {
        // Steps are 0.1 of the dial: on an EQ knob 7.26 becomes 7.3 and is stored as 2.3.
        double v = std::round(pos * 10.0) / 10.0;
        if (k >= FIRST_EQ_KNOB) v -= 5.0;
        setParam(KPARAM[k], v + 0.0);
        return;
    }
    const double f = pos / 10.0;
    if (k == 9) {
        setParam(k70::P_LEVEL, std::round(std::pow(INPUT_MAX_MV, f)));
        return;
    }
    // Rounds to half decibels: position 5.93 gives -0.42 dB, stored as -0.5. Adding 0.0 turns a
    // rounded -0.0 into plain zero, which the OUTPUT read-out would otherwise print as -0.0 dB.
    setParam(k70::P_OUTPUT, std::round(2.0 * (60.0 * f - 36.0)) / 2.0 + 0.0);
}

void Gui::moveSwitch(int param, int dir) {
    if (param == k70::P_TAPER) {
        const double v = std::round(getParam(k70::P_TAPER));
        // A dir other than 0 is the signed step; 0 counts as +1, and the clamp keeps the result
        // within 0..2.
        const double n = clampd(v + (dir == 0 ? 1 : dir), 0.0, 2.0);
        setParam(k70::P_TAPER, n);
        return;
    }
    // Unlike the taper, the upper position is the higher value here: a negative dir writes 1 and a
    // positive one 0.
    if (dir < 0) setParam(param, 1.0);
    else if (dir > 0) setParam(param, 0.0);
    else setParam(param, getParam(param) <= 0.5 ? 1.0 : 0.0);
}

}   // namespace ygui
