// The editor's panel geometry: the two frames the window is made of, where the knobs,
// jacks, switches, meter and plot sit in them, and how large their click targets are.
// Drawing, hit-testing, the window host's aspect ratio and the panel picture's
// generator all read it from here.
//
// The window is two stacked frames that both scale with the width alone:
//   photo frame  origin (0, 0),        s = width / 1800, 1800 x 227 units (the photo)
//   lower area   origin (0, 227 * s),  u = width / 1200, 1200 x 450 units
// The lower area holds the control strip (y 0..150) above the response plot (150..450).
#pragma once

#include <cmath>

#include "model/param_ids.h"

namespace ygui {

// ---- Frames

constexpr double PHOTO_W = 1800.0, PHOTO_H = 227.0;   // the panel photo, in its pixels
constexpr double LOWER_W = 1200.0, LOWER_H = 450.0;   // the lower area
constexpr double STRIP_H = 150.0;                     // control strip; the plot fills the rest
constexpr double PLOT_H = LOWER_H - STRIP_H;

// Width to height of the window: both frames span the width, so the height is the
// photo's plus the lower area's at the photo's scale (227 + 450 * 1800 / 1200 = 902).
constexpr double ASPECT_W = PHOTO_W;
constexpr double ASPECT_H = PHOTO_H + LOWER_H * PHOTO_W / LOWER_W;

// A window point in one of the frames.
struct FramePoint {
    double x, y;
};

// Window point (x, y) of a window `width` pixels wide in photo-frame units.
inline FramePoint photoPoint(double width, double x, double y) {
    const double s = width / PHOTO_W;
    return {x / s, y / s};
}

// The same point in lower-area units (y negative above the lower area).
inline FramePoint lowerPoint(double width, double x, double y) {
    const double s = width / PHOTO_W, u = width / LOWER_W;
    return {x / u, (y - PHOTO_H * s) / u};
}

// ---- Knobs printed on the photo (photo-frame units)

struct KnobGeom {
    const char* id;
    double cx, cy, r;
};

constexpr int N_PHOTO_KNOBS = 9;   // knobs 0..8 on the photo; 9 INPUT and 10 OUTPUT below
constexpr int FIRST_EQ_KNOB = 4;   // knobs 4..8 are the EQ bands, dial 0..10 for -5..+5

inline constexpr KnobGeom YKG[N_PHOTO_KNOBS] = {
    {"vol", 326.0, 122.3, 32.5}, {"t", 456.7, 119.3, 33.0},   {"m", 589.3, 119.3, 34.5},
    {"b", 722.0, 119.3, 33.5},   {"e0", 982.4, 119.8, 33.5},  {"e1", 1112.5, 118.4, 31.6},
    {"e2", 1243.2, 116.9, 33.0}, {"e3", 1374.9, 116.4, 31.6}, {"e4", 1501.6, 116.4, 32.5},
};
// Parameter id and display name of each photo knob.
inline constexpr int KPARAM[N_PHOTO_KNOBS] = {k70::P_VOLUME, k70::P_TREBLE, k70::P_MIDDLE,
                                              k70::P_BASS,   k70::P_EQ60,   k70::P_EQ150,
                                              k70::P_EQ320,  k70::P_EQ640,  k70::P_EQ1250};
inline constexpr const char* KNAME[N_PHOTO_KNOBS] = {"VOLUME", "TREBLE", "MIDDLE", "BASS",   "60 Hz",
                                                     "150 Hz", "320 Hz", "640 Hz", "1250 Hz"};

// A photo knob's click target is a circle 1.3 times the printed cap.
constexpr double KNOB_HIT_SCALE = 1.3;

// ---- Input jacks (photo-frame units): HIGH (value 0) and LOW (value 1)

inline constexpr double JACK_X[2] = {136.0, 217.0};
constexpr double JACK_Y = 120.0;
constexpr double JACK_HIT_R = 40.0;    // click target
constexpr double JACK_RING_R = 30.0;   // the red ring around the selected one

// ---- Control strip (lower-area units)

// INPUT (knob 9) and OUTPUT (knob 10).
inline constexpr double KN_X[2] = {960.0, 1100.0};
constexpr double KN_Y = 72.0;
constexpr double KN_R = 22.0;       // drawn cap
constexpr double KN_HIT_R = 32.0;   // click target

// The three switches from left to right: power amp, speaker, pot taper. Each is drawn
// centred on SW_DRAW_X and takes clicks in x SW_X0..SW_X1 (inclusive) and the shared
// y range, told apart into an upper (y < SW_MID) and a lower half.
inline constexpr int SW_P[3] = {k70::P_POWER_AMP, k70::P_SPEAKER, k70::P_TAPER};
inline constexpr double SW_DRAW_X[3] = {64.0, 186.0, 306.0};
inline constexpr double SW_X0[3] = {32.0, 154.0, 274.0};
inline constexpr double SW_X1[3] = {120.0, 242.0, 394.0};
constexpr double SW_Y0 = 26.0, SW_Y1 = 148.0, SW_MID = 88.0;

// The power-amp meter's well; its scale spans -40 dB (left) to 0 dB (right).
constexpr double METER_X = 440.0, METER_Y = 50.0, METER_W = 320.0, METER_H = 24.0;

// The input-reference line under the INPUT knob: its text's baseline and the band that
// takes clicks (|x - KN_X[0]| < REF_HALF_W, REF_Y0 < y < REF_Y1).
constexpr double REF_BASELINE = 148.0;
constexpr double REF_HALF_W = 85.0, REF_Y0 = 136.0, REF_Y1 = 154.0;

// ---- Response plot (the lower area translated by (0, STRIP_H), LOWER_W x PLOT_H)

constexpr double PLOT_X0 = 58.0, PLOT_X1 = 1182.0;   // 20 Hz .. 20 kHz
constexpr double PLOT_YT = 36.0, PLOT_YB = 260.0;    // top (hi dB) .. bottom (lo dB)
constexpr double PLOT_F_LO = 20.0, PLOT_F_HI = 20000.0;
// ln(20 kHz / 20 Hz) = ln 1000, the width of the logarithmic frequency axis.
inline const double PLOT_LN_SPAN = std::log(PLOT_F_HI / PLOT_F_LO);

}   // namespace ygui
