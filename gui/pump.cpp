// The editor's event pump: drains the display's pending X events without blocking,
// turns pointer events into knob drags, wheel steps, double-click resets and switch
// moves, and redraws the window in one paint when something visible may have changed.
// The caller (the host timer) holds the X error trap around the whole call.
#include <X11/Xlib.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/curves.h"
#include "gui/view.h"
#include "model/param_ids.h"

namespace ygui {

namespace {

constexpr double DOUBLE_CLICK_S = 0.35;

void onPress(Gui& g, const XButtonEvent& e, bool& dirty) {
    const double x = e.x, y = e.y, t = e.time / 1000.0;
    int half = -1;

    if (e.button == 4 || e.button == 5) {
        const bool up = e.button == 4;
        const int k = g.hitKnob(x, y);
        if (k >= 0) {
            g.setKnob(k, g.knobVal(k) + (up ? 0.2 : -0.2));
        } else {
            const int sw = g.hitSwitch(x, y, half);
            if (sw >= 0) g.moveSwitch(sw, up ? -1 : 1);
        }
        dirty = true;
        return;
    }
    if (e.button != 1) return;

    // The input-reference line under the INPUT knob.
    const FramePoint l = lowerPoint(g.width, x, y);
    if (std::fabs(l.x - KN_X[0]) < REF_HALF_W && l.y > REF_Y0 && l.y < REF_Y1) {
        if (g.getParam(k70::P_REFERENCE) > 0.5) g.setParam(k70::P_REFERENCE, 0.0);
        else if (g.resetPeak) g.resetPeak();
        dirty = true;
        return;
    }

    const int k = g.hitKnob(x, y);
    if (k >= 0) {
        if (k == g.lastClickKnob && t - g.lastClickTime < DOUBLE_CLICK_S) {
            g.setKnob(k, knobDefault(k));
        } else {
            g.dragKnob = k;
            g.dragStartY = y;
            g.dragStartVal = g.knobVal(k);
            if (g.gesture) g.gesture(knobParam(k), true);
        }
        g.hot = true;
        g.lastClickTime = t;
        g.lastClickKnob = k;
        dirty = true;
        return;
    }

    // The input jacks: HIGH (0), then LOW (1).
    const FramePoint p = photoPoint(g.width, x, y);
    for (int j = 0; j < 2; ++j) {
        const double dx = p.x - JACK_X[j], dy = p.y - JACK_Y;
        if (dx * dx + dy * dy <= JACK_HIT_R * JACK_HIT_R) {
            g.setParam(k70::P_JACK, j);
            dirty = true;
            return;
        }
    }

    const int sw = g.hitSwitch(x, y, half);
    if (sw >= 0) {
        g.moveSwitch(sw, sw == k70::P_TAPER ? (half == 0 ? -1 : 1) : 0);
        dirty = true;
    }
}

void onRelease(Gui& g, const XButtonEvent& e, bool& dirty) {
    if (e.button != 1 || g.dragKnob < 0) return;
    if (g.gesture) g.gesture(knobParam(g.dragKnob), false);
    g.dragKnob = -1;
    dirty = true;
}

void onMotion(Gui& g, const XMotionEvent& e, bool& dirty) {
    const double x = e.x, y = e.y;
    if (g.dragKnob >= 0) {
        // 0.04 dial units per photo pixel for the photo knobs (250 photo pixels for the
        // whole dial), 0.05 per lower-area unit for INPUT and OUTPUT (200 units).
        const double perPixel =
            g.dragKnob < N_PHOTO_KNOBS ? 0.04 / (g.width / PHOTO_W) : 0.05 / (g.width / LOWER_W);
        g.setKnob(g.dragKnob, g.dragStartVal + (g.dragStartY - y) * perPixel);
        dirty = true;
        return;
    }
    const int h = g.hitKnob(x, y);
    if (h != g.hoverKnob) dirty = true;
    g.hoverKnob = h;
    g.hot = h >= 0;
}

void onLeave(Gui& g, bool& dirty) {
    if (g.hoverKnob >= 0) dirty = true;
    g.hoverKnob = -1;
    if (g.dragKnob < 0) g.hot = false;
}

void handle(Gui& g, XEvent& ev, bool& dirty) {
    if (g.win == 0) return;   // no window yet, or it is gone: drop everything
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == g.win) {
        if (g.surface) cairo_surface_destroy(g.surface);
        g.surface = nullptr;
        g.win = 0;
        return;
    }
    if (ev.xany.window != g.win) return;
    switch (ev.type) {
    case ButtonPress: onPress(g, ev.xbutton, dirty); break;
    case ButtonRelease: onRelease(g, ev.xbutton, dirty); break;
    case MotionNotify: onMotion(g, ev.xmotion, dirty); break;
    case LeaveNotify: onLeave(g, dirty); break;
    case Expose: dirty = true; break;
    default: break;
    }
}

}   // namespace

std::string Gui::redrawKey() const {
    char buf[512];
    size_t n = 0;
    buf[0] = '\0';
    // Appends one piece while the text so far is at most 510 bytes; caps at 511.
    auto put = [&](const char* fmt, auto... args) {
        if (n > 510) return;
        const int w = std::snprintf(buf + n, sizeof buf - n, fmt, args...);
        if (w > 0) n += static_cast<size_t>(w);
        if (n > 511) n = 511;
    };
    for (int i = 0; i < k70::N_PARAMS; ++i) put("%.4g|", getParam(i));
    put("%.1f|", refPeakDb);
    // The meter redraws in steps of 1/60 of a decade.
    double x = meterPeak + 1.0;
    if (!(x >= 1.0)) x = 1.0;
    if (x > 100.0) x = 100.0;
    const int m = static_cast<int>(std::lround(60.0 * std::log10(x)));
    // While a curve computation is put off, the tick forces a frame every 0.1 s.
    const int tick =
        curvePending ? static_cast<int>(static_cast<long long>(steadySeconds() * 10.0) & 0x7fffffff) : 0;
    put("%d|%d|%d|%d|%d|%d|%d", m, meterActive ? 1 : 0, static_cast<int>(dragKnob),
        static_cast<int>(hoverKnob), hot ? 1 : 0, static_cast<int>(width), tick);
    if (status) {
        const std::string st = status();
        put("%s", st.c_str());
    }
    return std::string(buf, n);
}

void Gui::pump() {
    if (!dpy) return;
    bool dirty = false;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(*this, ev, dirty);
    }
    if (win == 0) return;

    std::string key = redrawKey();
    if (!dirty && key == lastKey) return;
    lastKey = std::move(key);
    redraw();
}

void Gui::redraw() {
    if (!surface) return;
    cairo_t* cr = cairo_create(surface);
    cairo_push_group(cr);
    try {
        drawTo(cr);
    } catch (...) {
        // Release the context before the exception travels on to the timer handler.
        cairo_pattern_destroy(cairo_pop_group(cr));
        cairo_destroy(cr);
        throw;
    }
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (dpy) XFlush(dpy);
}

}   // namespace ygui
