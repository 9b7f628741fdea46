/*
 * Draws a two-position toggle switch, and the basic shapes and text it is made of, on a Cairo
 * context. toggle() paints back to front: plate, indicator lights, nut, then the lever over them,
 * with labels and caption last. The pieces share no state except the context, whose source colour,
 * path, font and line width they change without restoring. Gradient fills go through setSource(),
 * which takes over the pattern it is given.
 */
#include "gui/fww.h"

#include <cmath>

namespace fww {

namespace {

constexpr double PI = 3.14159265358979323846;

void grey3(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

void setFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

}   // namespace

// Both colour ramps need exactly three stops, because lever() passes a fixed count of 3.
const LeverLook TOGGLE_LEVER = {
    0.35, 3,
    12,   5,
    3.5,  {{0, 0.5, 0.51, 0.53}, {0.45, 0.97, 0.97, 0.98}, {1, 0.45, 0.46, 0.48}},
    -2,   -1,
    1,    {{0, 1, 1, 1}, {0.6, 0.78, 0.79, 0.81}, {1, 0.45, 0.46, 0.48}},
};

// Consumes the caller's reference to the pattern: the context takes its own in cairo_set_source,
// so the destroy leaves it alive as the source. Callers can pass a freshly created pattern inline
// and must not destroy it again.
void setSource(cairo_t* cr, cairo_pattern_t* pattern, const Stop* stops, int n) {
    for (int i = 0; i < n; ++i)
        cairo_pattern_add_color_stop_rgba(pattern, stops[i].at, stops[i].r, stops[i].g, stops[i].b,
                                          stops[i].a);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

void setSource(cairo_t* cr, cairo_pattern_t* pattern, std::initializer_list<Stop> stops) {
    setSource(cr, pattern, stops.begin(), static_cast<int>(stops.size()));
}

// With preserve set the path survives the fill, so the caller can stroke an outline on the same
// shape.
void fillWith(cairo_t* cr, cairo_pattern_t* pattern, const Stop* stops, int n, bool preserve) {
    setSource(cr, pattern, stops, n);
    if (preserve) cairo_fill_preserve(cr);
    else cairo_fill(cr);
}

void fillWith(cairo_t* cr, cairo_pattern_t* pattern, std::initializer_list<Stop> stops, bool preserve) {
    fillWith(cr, pattern, stops.begin(), static_cast<int>(stops.size()), preserve);
}

// Clears the path first, since cairo_arc would otherwise draw a line from the current point to the
// start of the arc. The circle is left as the current path for the caller to fill.
void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * PI);
}

void disc(cairo_t* cr, double x, double y, double r) {
    circle(cr, x, y, r);
    cairo_fill(cr);
}

// Only four corner arcs are given; Cairo joins each to the next with a straight edge. The new
// sub-path avoids a line from an earlier point but keeps existing paths, so a caller wanting this
// shape alone clears the path first.
void roundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, PI / 2, PI);
    cairo_arc(cr, x0 + r, y0 + r, r, PI, 1.5 * PI);
    cairo_close_path(cr);
}

// Angles grow clockwise on screen because y points down. With n = 6 and startDeg = 30 the corners
// fall at 30, 90, 150 degrees and so on, giving a hexagon with points at top and bottom and
// upright sides.
void polygon(cairo_t* cr, double x, double y, double r, int n, double startDeg) {
    cairo_new_path(cr);
    for (int k = 0; k < n; ++k) {
        const double a = (startDeg + 360.0 / n * k) * PI / 180.0;
        const double px = x + r * std::cos(a), py = y + r * std::sin(a);
        if (k == 0) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
}

// Black at full alpha out to r0, then fading to nothing at r1, where the filled disc ends, so no
// edge shows.
void softShadow(cairo_t* cr, double x, double y, double r0, double r1, double alpha) {
    circle(cr, x, y, r1);
    fillWith(cr, cairo_pattern_create_radial(x, y, r0, x, y, r1), {{0, 0, 0, 0, alpha}, {1, 0, 0, 0, 0}});
}

// base and tip are absolute y positions, and the shape follows from them alone; dir only shifts
// the ball's highlight. The shadow goes first so that shaft and ball cover it.
void lever(cairo_t* cr, double x, double base, double tip, double dir, const LeverLook& look) {
    const double T = tip;
    cairo_new_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, look.shadowAlpha);
    cairo_move_to(cr, x - 2, base);
    cairo_line_to(cr, x + 6, T + look.shadowDy);
    cairo_line_to(cr, x + look.shadowTipRight, T + look.shadowDy);
    cairo_line_to(cr, x + look.shadowBaseRight, base);
    cairo_close_path(cr);
    cairo_fill(cr);

    cairo_move_to(cr, x - look.baseHalf, base);
    cairo_line_to(cr, x - 5.5, T);
    cairo_line_to(cr, x + 5.5, T);
    cairo_line_to(cr, x + look.baseHalf, base);
    cairo_close_path(cr);
    // Both gradient points have y = 0, so the shading varies only across the shaft and looks the
    // same whichever way the lever points.
    fillWith(cr, cairo_pattern_create_linear(x - 6, 0, x + 6, 0), look.shaft, 3);

    circle(cr, x, T, 7);
    fillWith(
        cr,
        cairo_pattern_create_radial(x - 2, T + look.glintPerDir * dir + look.glintDy, look.glintR, x, T, 7.5),
        look.ball, 3);
}

// x refers to the visible ink, not the pen origin, hence the x_bearing correction; y is the
// baseline. For ink 40 wide with bearing 1 and x = 100, centring starts the pen at 79 and the ink
// spans 80 to 120. The colour is whatever source is already set.
void text(cairo_t* cr, const char* utf8, double x, double y, double size, bool bold, int align) {
    setFont(cr, size, bold);
    cairo_text_extents_t e;
    cairo_text_extents(cr, utf8, &e);
    double sx;
    if (align == ALIGN_LEFT) sx = x - e.x_bearing;
    else if (align == ALIGN_CENTRE) sx = x - e.width * 0.5 - e.x_bearing;
    else sx = x - e.width - e.x_bearing;
    cairo_move_to(cr, sx, y);
    cairo_show_text(cr, utf8);
}

void switchBody(cairo_t* cr, double x, double y) {
    // A dark rounded plate, x +/- 19, 52..124, corner radius 6.
    cairo_new_path(cr);
    roundedRect(cr, x - 19, y + 52, x + 19, y + 124, 6);
    fillWith(cr, cairo_pattern_create_linear(0, y + 52, 0, y + 124),
             {{0, 0.17, 0.18, 0.2}, {1, 0.08, 0.085, 0.095}}, true);
    grey3(cr, 62, 65, 72);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

void switchNut(cairo_t* cr, double x, double y) {
    // Hexagon nut around the bushing, lit from the upper left.
    const double ny = y + 88;
    polygon(cr, x, ny, 13, 6, 30);
    fillWith(cr, cairo_pattern_create_linear(x - 13, ny - 13, x + 13, ny + 13),
             {{0, 0.9, 0.9, 0.91}, {0.5, 0.62, 0.63, 0.65}, {1, 0.38, 0.39, 0.41}}, true);
    grey3(cr, 43, 44, 48);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    // Bushing hole.
    grey3(cr, 27, 28, 31);
    disc(cr, x, ny, 7.5);
}

void switchLever(cairo_t* cr, double x, double y, double tip, double dir) {
    // y + 88 is also the nut's centre, so the lever pivots in the bushing hole; change both
    // together.
    lever(cr, x, y + 88, y + tip, dir, TOGGLE_LEVER);
}

// State 0 is up and the value in second is down. In any other state the lever still points down,
// but neither light nor label is lit. A null title, caption or label is skipped.
void toggle(cairo_t* cr, double x, double y, int state, int second, const char* title,
            const char* const labels[2], const char* caption, bool flag) {
    const bool up = state == 0;
    const bool down = !up && state == second;

    // Title.
    if (title) {
        grey3(cr, 220, 222, 226);
        text(cr, title, x, y + 40, 14, true, ALIGN_CENTRE);
    }

    switchBody(cr, x, y);

    // Indicator lights beside the lever, amber when lit.
    if (flag) {
        for (int i = 0; i < 2; ++i) {
            const bool lit = i == 0 ? up : down;
            if (lit) cairo_set_source_rgb(cr, 1.0, 217 / 255.0, 138 / 255.0);
            else grey3(cr, 80, 83, 90);
            disc(cr, x + 13, y + (i == 0 ? 61 : 115), 2);
        }
    }

    switchNut(cr, x, y);
    // Lever: up only in state 0.
    switchLever(cr, x, y, up ? 57 : 119, up ? -1 : 1);

    // Position labels; the active one bold and amber.
    for (int i = 0; i < 2; ++i) {
        const bool on = i == 0 ? up : down;
        if (on) cairo_set_source_rgb(cr, 1.0, 217 / 255.0, 138 / 255.0);
        else grey3(cr, 141, 145, 154);
        if (labels && labels[i]) text(cr, labels[i], x + 24, y + (i == 0 ? 66 : 120), 12.5, on, ALIGN_LEFT);
    }

    // Caption.
    if (caption) {
        grey3(cr, 154, 158, 166);
        text(cr, caption, x, y + 144, 12, false, ALIGN_CENTRE);
    }
}

}   // namespace fww
