// Panel geometry: the control tables, hit-testing of window points and the mapping
// between dial positions (0..10) and parameter values.
#include "gui/view.h"
#include "model/param_ids.h"

#include <cairo.h>

#include <cmath>

namespace ygui {

const KnobGeom YKG[N_PHOTO_KNOBS] = {
    {"vol", 326.0, 122.3, 32.5}, {"t", 456.7, 119.3, 33.0},   {"m", 589.3, 119.3, 34.5},
    {"b", 722.0, 119.3, 33.5},   {"e0", 982.4, 119.8, 33.5},  {"e1", 1112.5, 118.4, 31.6},
    {"e2", 1243.2, 116.9, 33.0}, {"e3", 1374.9, 116.4, 31.6}, {"e4", 1501.6, 116.4, 32.5},
};
const int KPARAM[N_PHOTO_KNOBS] = {k70::P_VOLUME, k70::P_TREBLE, k70::P_MIDDLE, k70::P_BASS,  k70::P_EQ60,
                                   k70::P_EQ150,  k70::P_EQ320,  k70::P_EQ640,  k70::P_EQ1250};
const char* const KNAME[N_PHOTO_KNOBS] = {"VOLUME", "TREBLE", "MIDDLE", "BASS",   "60 Hz",
                                          "150 Hz", "320 Hz", "640 Hz", "1250 Hz"};
const double KN_X[2] = {960.0, 1100.0};
const int SW_P[3] = {k70::P_POWER_AMP, k70::P_SPEAKER, k70::P_TAPER};

namespace {

constexpr double LN_5000 = 8.517193191416238;
constexpr double KNOB_Y = 72.0;           // INPUT and OUTPUT knob centre, lower-area units
constexpr double LOWER_HIT_R2 = 1024.0;   // their hit radius 32, squared

// Switch hit zones in lower-area units: x ranges, shared y range, upper/lower split.
constexpr double SW_X0[3] = {32.0, 154.0, 274.0};
constexpr double SW_X1[3] = {120.0, 242.0, 394.0};
constexpr double SW_Y0 = 26.0, SW_Y1 = 148.0, SW_MID = 88.0;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}   // namespace

int knobParam(int k) {
    if (k >= 0 && k < N_PHOTO_KNOBS) return KPARAM[k];
    return k == 9 ? k70::P_LEVEL : k70::P_OUTPUT;
}

double knobDefault(int k) {
    if (k < N_PHOTO_KNOBS) return 5.0;      // pots at 5, every EQ band flat
    if (k == 9) return 5.406910566064481;   // 100 mV on the logarithmic INPUT dial
    return 6.0;                             // 0 dB on the OUTPUT dial
}

Gui::~Gui() {
    if (photo) cairo_surface_destroy(photo);
    if (photoCache) cairo_surface_destroy(photoCache);
}

int Gui::hitKnob(double x, double y) const {
    const double s = width / 1800.0;
    const double px = x / s, py = y / s;
    for (int k = 0; k < N_PHOTO_KNOBS; ++k) {
        const double dx = px - YKG[k].cx, dy = py - YKG[k].cy, rr = 1.3 * YKG[k].r;
        if (dx * dx + dy * dy <= rr * rr) return k;
    }
    const double u = width / 1200.0;
    const double lx = x / u, ly = (y - 227.0 * s) / u;
    for (int i = 0; i < 2; ++i) {
        const double dx = lx - KN_X[i], dy = ly - KNOB_Y;
        if (dx * dx + dy * dy <= LOWER_HIT_R2) return 9 + i;
    }
    return -1;
}

int Gui::hitSwitch(double x, double y, int& half) const {
    const double s = width / 1800.0, u = width / 1200.0;
    const double lx = x / u, ly = (y - 227.0 * s) / u;
    half = -1;
    if (!(ly >= SW_Y0 && ly <= SW_Y1)) return -1;
    for (int z = 0; z < 3; ++z) {
        if (lx >= SW_X0[z] && lx <= SW_X1[z]) {
            half = ly >= SW_MID ? 1 : 0;
            return SW_P[z];
        }
    }
    return -1;
}

double Gui::knobVal(int k) const {
    if (k >= 0 && k < N_PHOTO_KNOBS) {
        const double v = getParam(KPARAM[k]);
        return k >= 4 ? v + 5.0 : v;
    }
    if (k == 9) {
        const double m = clampd(getParam(k70::P_LEVEL), 1.0, 5000.0);
        return 10.0 * std::log(m) / LN_5000;
    }
    return (getParam(k70::P_OUTPUT) + 36.0) / 60.0 * 10.0;
}

void Gui::setKnob(int k, double pos) {
    if (std::isnan(pos)) return;   // no position, no write
    pos = clampd(pos, 0.0, 10.0);
    if (k >= 0 && k < N_PHOTO_KNOBS) {
        double v = std::round(pos * 10.0) / 10.0;
        if (k >= 4) v -= 5.0;
        setParam(KPARAM[k], v + 0.0);
        return;
    }
    const double f = pos / 10.0;
    if (k == 9) {
        setParam(k70::P_LEVEL, std::round(std::pow(5000.0, f)));
        return;
    }
    setParam(k70::P_OUTPUT, std::round(2.0 * (60.0 * f - 36.0)) / 2.0 + 0.0);
}

void Gui::moveSwitch(int param, int dir) {
    if (param == k70::P_TAPER) {
        const double v = std::round(getParam(k70::P_TAPER));
        const double n = clampd(v + (dir == 0 ? 1 : dir), 0.0, 2.0);
        setParam(k70::P_TAPER, n);
        return;
    }
    if (dir < 0) setParam(param, 1.0);
    else if (dir > 0) setParam(param, 0.0);
    else setParam(param, getParam(param) <= 0.5 ? 1.0 : 0.0);
}

}   // namespace ygui
