// Widget routines of the editor: one line of aligned text and the two-position
// lever toggle switch of the lower control strip. Both draw into the caller's
// cairo context in whatever frame the caller has set up, keep no state and do not
// save or restore the context (font, line width and source are left as set).
#pragma once

#include <cairo.h>

#include <initializer_list>

namespace fww {

// Text alignment for fww::text: the ink box (not the origin) is aligned.
enum { ALIGN_LEFT = 0, ALIGN_CENTRE = 1, ALIGN_RIGHT = 2 };

// Draws utf8 in "Sans" with its baseline at y, in the current source colour.
// align 0: ink starts at x; 1: ink centred on x; anything else: ink ends at x.
void text(cairo_t* cr, const char* utf8, double x, double y, double size, bool bold, int align);

// Draws a lever toggle switch whose body is centred on x.
//   y       top of the switch's frame; every vertical position below is relative
//           to it (the panel passes 0: title baseline 40, body 52..124, nut at 88,
//           labels at 66 and 120, caption at 144).
//   state   0: lever up, upper light and label 0 lit; second: lever down, lower
//           light and label 1 lit; anything else: lever down, nothing lit.
//   second  the state value that means the lower position (the panel passes 1).
//   title   bold heading above the body, or null for none.
//   labels  texts of the upper (0) and lower (1) positions, right of the body.
//   caption small text under the body, or null for none.
//   flag    draw the two indicator lights (the panel passes true).
// Sets every colour itself and leaves the last one used as the source.
void toggle(cairo_t* cr, double x, double y, int state, int second, const char* title,
            const char* const labels[2], const char* caption, bool flag);

// The parts of the switch, for switches of more positions drawn in the same style
// (same frame as toggle: y is the top, the body is centred on x).
void switchBody(cairo_t* cr, double x, double y);   // rounded plate, y+52..y+124
void switchNut(cairo_t* cr, double x, double y);    // hexagon nut and bushing at y+88
// Lever from the bushing to its ball tip at y+tip; dir -1 points up, +1 down.
void switchLever(cairo_t* cr, double x, double y, double tip, double dir);

// ---- Drawing primitives of the widgets, shared with the panel picture's generator.

// One colour stop of a gradient: offset 0..1, red, green, blue, alpha.
struct Stop {
    double at, r, g, b, a = 1.0;
};

// Adds the stops to `pattern` and makes it the source, handing the pattern over to the
// context (the caller keeps no reference).
void setSource(cairo_t* cr, cairo_pattern_t* pattern, const Stop* stops, int n);
void setSource(cairo_t* cr, cairo_pattern_t* pattern, std::initializer_list<Stop> stops);

// setSource, then fills the current path (keeping it when `preserve` is set).
void fillWith(cairo_t* cr, cairo_pattern_t* pattern, const Stop* stops, int n, bool preserve = false);
void fillWith(cairo_t* cr, cairo_pattern_t* pattern, std::initializer_list<Stop> stops,
              bool preserve = false);

// Replaces the path by a circle.
void circle(cairo_t* cr, double x, double y, double r);
// Fills a circle with the current source.
void disc(cairo_t* cr, double x, double y, double r);

// Adds a closed rectangle from (x0, y0) to (x1, y1) with corners of radius r to the path.
void roundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r);

// Replaces the path by a closed regular polygon of n corners on a circle of radius r
// around (x, y), the first corner at startDeg degrees (clockwise, y pointing down).
void polygon(cairo_t* cr, double x, double y, double r, int n, double startDeg);

// A soft round shadow: black of the given alpha inside radius r0, fading to nothing at r1.
void softShadow(cairo_t* cr, double x, double y, double r0, double r1, double alpha);

// How a lever looks: a drop shadow to its lower right, a chromed shaft that widens from
// the bushing to the ball tip, and the ball with a highlight towards the upper left.
struct LeverLook {
    double shadowAlpha;
    double shadowDy;                          // the shadow's tip end lies this far below the ball
    double shadowTipRight, shadowBaseRight;   // its right edge at the tip and at the bushing
    double baseHalf;                          // half the shaft's width at the bushing (5.5 at the tip)
    Stop shaft[3];                            // across the shaft, left to right
    double glintPerDir, glintDy, glintR;      // highlight centre tip + glintPerDir * dir + glintDy
    Stop ball[3];                             // from the highlight out to the rim (radius 7.5)
};
// The toggle's lever.
extern const LeverLook TOGGLE_LEVER;

// A lever from its bushing at (x, base) to its ball tip at (x, tip); dir -1 points up,
// +1 down.
void lever(cairo_t* cr, double x, double base, double tip, double dir, const LeverLook& look);

}   // namespace fww
