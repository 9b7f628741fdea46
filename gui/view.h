// The editor view: one plain record that owns the editor's drawing resources, the six
// callbacks into the plug-in, the pointer-interaction state and two caches (the scaled
// panel photo and the response curves). Its frames and control positions are in
// gui/panel_geom.h.
//
// The view knows no plug-in type: everything goes through the callbacks. X types are
// kept out of this header (the window host includes Xlib itself), so the display is
// the opaque `_XDisplay` and window ids are plain XIDs (unsigned long).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/panel_geom.h"

struct _XDisplay;

namespace ygui {

// Parameter id behind knob k (photo knobs, then 12 instrument level, 14 output level).
int knobParam(int k);
// Dial position a double click resets knob k to (the parameter's default).
double knobDefault(int k);
// Dial fraction 0..1 of the logarithmic INPUT knob for an instrument level in mV
// (1 mV at 0, 5000 mV at 1; clamped to that range).
double inputDial(double mv);

struct Gui {
    _XDisplay* dpy = nullptr;             // borrowed display connection
    unsigned long win = 0;                // the editor's child window; 0 once it is gone
    unsigned long parent = 0;             // the host's parent window
    cairo_surface_t* surface = nullptr;   // xlib surface on win
    cairo_surface_t* photo = nullptr;     // decoded panel photo, RGB24, 1800 x 227 (owned)
    int32_t width = 0;
    int32_t height = 0;

    std::function<double(int)> getParam;
    std::function<void(int, double)> setParam;
    std::function<std::string()> status;
    std::function<void(int, bool)> gesture;
    double refPeakDb = -999.0;   // below -900: no input reference measured yet
    std::function<void()> resetPeak;
    double meterPeak = 0.0;   // decaying power-amp peak, volts
    bool meterActive = false;
    std::function<void(std::vector<double>&, std::vector<double>&)> curves;

    std::vector<double> curCurve;   // 120 values in dB, current setting
    std::vector<double> svcCurve;   // 120 values in dB, service setting
    std::string curveKey;
    double curveTime = 0.0;   // steady-clock seconds of the last computation
    bool curvePending = false;

    int32_t dragKnob = -1;
    double dragStartY = 0.0;
    double dragStartVal = 0.0;
    int32_t hoverKnob = -1;
    bool hot = false;
    double lastClickTime = 0.0;   // X server time / 1000
    int32_t lastClickKnob = -2;

    cairo_surface_t* photoCache = nullptr;   // photo scaled to the current width (owned)
    double photoScale = 0.0;
    std::string lastKey;   // redraw key of the last frame pump drew

    Gui() = default;
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Knob 0..10 under window point (x, y), or -1.
    int hitKnob(double x, double y) const;
    // Switch parameter (11, 13 or 10) under (x, y), or -1; half 0 upper, 1 lower, -1 none.
    int hitSwitch(double x, double y, int& half) const;
    // Dial position 0..10 of knob k, read through getParam.
    double knobVal(int k) const;
    // Writes the parameter of knob k for dial position pos (clamped, quantised).
    void setKnob(int k, double pos);
    // Moves switch param one step in direction dir (0: toggle / advance).
    void moveSwitch(int param, int dir);

    // Draws one complete frame; the context's origin is the window's top-left pixel.
    void drawTo(cairo_t* cr);
    // Drains the display's pending events without blocking and redraws when needed.
    // Every X call runs inside the caller's X error trap.
    void pump();
    // Draws one frame onto the window surface in a single paint and flushes it to the
    // server; nothing without a surface. Inside the caller's X error trap.
    void redraw();

    // Redraw key of the current state (parameters, meter, interaction, status).
    std::string redrawKey() const;
};

}   // namespace ygui
