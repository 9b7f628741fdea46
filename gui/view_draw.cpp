// One frame of the editor: the panel photo with live overlays (jack selection, knob
// pointers, hover and drag rings), then the lower area with the switches, the power-amp
// peak meter, the INPUT and OUTPUT knobs, the input-reference line and the plot.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "gui/curves.h"
#include "gui/fww.h"
#include "gui/view.h"
#include "k70_version.h"
#include "model/level_readout.h"
#include "model/outstage.h"
#include "model/param_ids.h"

namespace ygui {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180.0;                // radians per degree
constexpr double AMP_LIMIT = k70::CLIP_LIMIT_V;   // the meter's 0 dB

// Takes any RGB colour in components of 0 to 255, not just neutral ones: the clipping bar passes
// 255, 59, 42. It stays the context's source until another is set, so each call comes before the
// shape or text it colours.
void grey(cairo_t* cr, int r, int g, int b, double a = 1.0) {
    cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}
void gold(cairo_t* cr) { cairo_set_source_rgb(cr, 1.0, 211 / 255.0, 77 / 255.0); }
void amber(cairo_t* cr) { cairo_set_source_rgb(cr, 1.0, 217 / 255.0, 138 / 255.0); }

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// --- The three-position pot-taper switch: the toggle's body, nut and lever, with a
// third (centre) position shown as the lever end-on. ---

void drawTaperSwitch(cairo_t* cr, double p10) {
    const double x = SW_DRAW_X[2];
    const double r = std::round(p10);
    // Two or more selects 2, exactly 1 selects 1, and everything else, negatives and NaN included,
    // selects 0, so t is a valid index for the three-entry arrays below. A value of 1.4 has become
    // 1 by now, and 1.5 has become 2.
    const int t = r >= 2 ? 2 : (r == 1 ? 1 : 0);

    grey(cr, 220, 222, 226);
    fww::text(cr, "POT TAPER", x, 40, 14, true, 1);
    fww::switchBody(cr, x, 0);
    const double lightY[3] = {61, 88, 115};
    for (int i = 0; i < 3; ++i) {
        if (i == t) amber(cr);
        else grey(cr, 80, 83, 90);
        fww::disc(cr, x + 13, lightY[i], 2);
    }
    fww::switchNut(cr, x, 0);
    if (t == 0) {
        fww::switchLever(cr, x, 0, 57, -1);
    } else if (t == 2) {
        fww::switchLever(cr, x, 0, 119, 1);
    } else {
        fww::circle(cr, x, 88, 9);
        fww::fillWith(cr, cairo_pattern_create_radial(x - 3, 85, 1, x, 88, 10),
                      {{0, 1, 1, 1}, {0.6, 0.75, 0.76, 0.78}, {1, 0.42, 0.43, 0.45}});
    }
    static const char* const LABELS[3] = {"LOG 15 %", "LOG 10 %", "LINEAR"};
    const double labelY[3] = {66, 93, 120};
    for (int i = 0; i < 3; ++i) {
        if (i == t) amber(cr);
        else grey(cr, 141, 145, 154);
        fww::text(cr, LABELS[i], x + 24, labelY[i], 12.5, i == t, 0);
    }
    grey(cr, 154, 158, 166);
    fww::text(cr, "volume and tone", x, 144, 12, false, 1);
}

// The meter's bar spans METER_RANGE_DB below the clipping level, ticked every 10 dB.
constexpr double METER_RANGE_DB = 40.0;
// SCALE in drawMeter holds one literal label per step plus one, so a new step count or range needs
// new labels there.
constexpr int METER_STEPS = 4;

void drawMeter(cairo_t* cr, const double* p, bool active, double peak) {
    const double x0 = METER_X, x1 = METER_X + METER_W, y0 = METER_Y;
    const bool ampOn = p[k70::P_POWER_AMP] > 0.5;
    char text[64];
    if (ampOn) grey(cr, 220, 222, 226);
    else grey(cr, 106, 106, 104);
    fww::text(cr, "POWER AMP PEAK", x0, 38, 14, true, 0);
    grey(cr, 141, 145, 154);
    std::snprintf(text, sizeof text, "before clipping, 0 dB = %.0f V", AMP_LIMIT);
    fww::text(cr, text, x1, 38, 12, false, 2);

    grey(cr, 15, 17, 20);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, METER_W, METER_H);
    cairo_fill(cr);
    grey(cr, 46, 49, 56);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, METER_W - 1, METER_H - 1);
    cairo_stroke(cr);

    // The threshold keeps zero out of log10, and a NaN peak fails it too and lands in the
    // text-only branch.
    if (active && peak > 0.05) {
        // At a tenth of the limit db is -20 and f is 0.5, half the bar. Levels 40 dB or more below
        // the limit give 0, and above the limit f stays at 1, so the bar cannot leave its well.
        const double db = 20.0 * std::log10(peak / AMP_LIMIT);
        const double f = clampd((db + METER_RANGE_DB) / METER_RANGE_DB, 0.0, 1.0);
        int textCol[3];
        if (peak >= AMP_LIMIT) {
            grey(cr, 255, 59, 42);
            std::snprintf(text, sizeof text, "clipping: %.0f V asked, %.1fx over", peak, peak / AMP_LIMIT);
            textCol[0] = 255, textCol[1] = 179, textCol[2] = 168;
        } else {
            // Turns yellow within 6 dB of the limit, which is from about half its voltage upwards.
            // The peak is below the limit in this branch, so -db prints as a positive margin.
            if (db > -6.0) grey(cr, 232, 178, 60);
            else grey(cr, 62, 194, 90);
            std::snprintf(text, sizeof text, "%.1f V peak, %.1f dB below the limit", peak, -db);
            textCol[0] = 207, textCol[1] = 209, textCol[2] = 214;
        }
        // The bar is filled with the source colour chosen above, which is why the text colour
        // waits in textCol until this is done. The inset of 1 leaves the well's outline showing.
        cairo_new_path(cr);
        cairo_rectangle(cr, x0 + 1, y0 + 1, (METER_W - 2) * f, METER_H - 2);
        cairo_fill(cr);
        grey(cr, textCol[0], textCol[1], textCol[2]);
        fww::text(cr, text, x0, 94, 13, false, 0);
    } else {
        grey(cr, 122, 122, 120);
        fww::text(cr, ampOn ? "silent" : "off: output is the PA board (linear, relative)", x0, 94, 13, false,
                  0);
    }
    const double step = METER_W / METER_STEPS;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
    for (int i = 1; i < METER_STEPS; ++i) {
        cairo_new_path(cr);
        cairo_rectangle(cr, x0 + step * i - 0.5, y0 + 2, 1, METER_H - 4);
        cairo_fill(cr);
    }
    // Scale: "-40" left at the well's left edge, "0 dB" right at its right edge.
    static const char* const SCALE[METER_STEPS + 1] = {"-40", "-30", "-20", "-10", "0 dB"};
    grey(cr, 106, 110, 118);
    for (int i = 0; i <= METER_STEPS; ++i)
        fww::text(cr, SCALE[i], x0 + step * i, 114, 11, false, i == 0 ? 0 : (i == METER_STEPS ? 2 : 1));
}

void drawLowerKnob(cairo_t* cr, const Gui& g, int k, double q, bool dim, const char* name,
                   const char* readout) {
    // k is 9 for INPUT and 10 for OUTPUT, the numbers hitKnob returns, and k - 9 turns it into an
    // index to KN_X.
    const double x = KN_X[k - 9], y = KN_Y;
    grey(cr, 12, 12, 12);
    fww::circle(cr, x, y, KN_R);
    cairo_fill_preserve(cr);
    grey(cr, 69, 71, 76);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    cairo_save(cr);
    cairo_translate(cr, x, y);
    // q from 0 to 1 sweeps 300 degrees with its middle pointing straight up: 0 gives -150, 0.5
    // gives 0 and 0.6 gives 30. The pointer is drawn upwards from the knob's centre, and the turn
    // does the rest.
    cairo_rotate(cr, (q * 300.0 - 150.0) * DEG);
    cairo_new_path(cr);
    cairo_move_to(cr, 0, -6);
    cairo_line_to(cr, 0, -19);
    cairo_set_line_width(cr, 4);
    grey(cr, 242, 242, 238);
    cairo_stroke(cr);
    cairo_restore(cr);

    if (k == g.dragKnob || k == g.hoverKnob) {
        gold(cr);
        cairo_set_line_width(cr, 3);
        fww::circle(cr, x, y, 28);
        cairo_stroke(cr);
    }
    if (dim) grey(cr, 106, 106, 104);
    else grey(cr, 220, 222, 226);
    fww::text(cr, name, x, 114, 13, true, 1);
    if (!dim) grey(cr, 207, 209, 214);
    fww::text(cr, readout, x, 131, 12, false, 1);
}

}   // namespace

void Gui::drawTo(cairo_t* cr) {
    double p[k70::N_PARAMS];
    // Each parameter is read once, so the pointers, read-outs, meter and curves of one frame all
    // work from the same values even if one changes meanwhile.
    for (int i = 0; i < k70::N_PARAMS; ++i) p[i] = getParam(i);

    grey(cr, 10, 10, 10);
    cairo_paint(cr);
    // The background is already painted by now. Going on with a width of 0 would scale cairo by
    // zero, which puts the context into an error state and stops later drawing.
    if (width <= 0) return;   // nothing to scale to

    // Photo, rescaled only when the width changed.
    const double s = width / PHOTO_W;
    // s is computed the same way each frame, so an unchanged width gives exactly the same double
    // and the direct comparison is enough.
    if (photo && (!photoCache || photoScale != s)) {
        if (photoCache) cairo_surface_destroy(photoCache);
        photoCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(PHOTO_W * s)),
                                                static_cast<int>(std::ceil(PHOTO_H * s)));
        cairo_t* pc = cairo_create(photoCache);
        cairo_scale(pc, s, s);
        cairo_set_source_surface(pc, photo, 0, 0);
        cairo_rectangle(pc, 0, 0, PHOTO_W, PHOTO_H);
        cairo_fill(pc);
        cairo_destroy(pc);
        photoScale = s;
    }
    if (photoCache) {
        // Drawn before the scale below is set, since the cache is already at window size.
        cairo_set_source_surface(cr, photoCache, 0, 0);
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, PHOTO_W * s, PHOTO_H * s);
        cairo_fill(cr);
    }

    // Overlays in photo units.
    cairo_save(cr);
    cairo_scale(cr, s, s);
    const double jx = JACK_X[p[k70::P_JACK] <= 0.5 ? 0 : 1];
    cairo_set_source_rgb(cr, 224 / 255.0, 56 / 255.0, 42 / 255.0);
    cairo_set_line_width(cr, 3);
    fww::circle(cr, jx, JACK_Y, JACK_RING_R);
    cairo_stroke(cr);
    grey(cr, 32, 32, 32);
    fww::circle(cr, jx, JACK_Y, 10.92);
    cairo_fill_preserve(cr);
    grey(cr, 138, 138, 138);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    for (int k = 0; k < N_PHOTO_KNOBS; ++k) {
        const KnobGeom& kg = YKG[k];
        // EQ parameters are centred on 0 and the others are dial positions already, so adding 5 to
        // the former brings both to 0..10. A flat band gives 5, hence 0 degrees and a pointer
        // straight up; a pot at 10 gives 150.
        const double v = p[KPARAM[k]] + (k >= FIRST_EQ_KNOB ? 5.0 : 0.0);
        cairo_save(cr);
        cairo_translate(cr, kg.cx, kg.cy);
        cairo_rotate(cr, (v * 30.0 - 150.0) * DEG);
        cairo_new_path(cr);
        cairo_move_to(cr, 0, -0.19 * kg.r);
        cairo_line_to(cr, 0, -0.82 * kg.r);
        cairo_set_line_width(cr, 4.44);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        grey(cr, 16, 16, 16, 0.93);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (k == dragKnob || k == hoverKnob) {
            gold(cr);
            cairo_set_line_width(cr, 3);
            fww::circle(cr, kg.cx, kg.cy, 1.08 * kg.r);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);

    // Read-outs of the lower knobs. The instrument's peak millivolts, and their RMS level
    // in dBu, both of the shown whole millivolts.
    char inText[40], outText[40];
    const k70::LevelReadout level = k70::levelReadout(p[k70::P_LEVEL]);
    std::snprintf(inText, sizeof inText, "%.0f mV \xc2\xb7 %+.1f dBu", level.mv, level.dbu);
    std::snprintf(outText, sizeof outText, "%+.1f dB", p[k70::P_OUTPUT]);

    // Lower area.
    const double u = width / LOWER_W;
    cairo_save(cr);
    // The shift comes before the scale because PHOTO_H * s, the photo's bottom edge, is in window
    // units; after it, the offset would be multiplied by u.
    cairo_translate(cr, 0, PHOTO_H * s);
    cairo_scale(cr, u, u);

    grey(cr, 25, 27, 31);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, LOWER_W, STRIP_H);
    cairo_fill(cr);
    grey(cr, 42, 45, 51);
    cairo_rectangle(cr, 0, 0, LOWER_W, 1);
    cairo_fill(cr);

    grey(cr, 108, 112, 121);
    fww::text(cr, "PLUGIN VERSION " K70_VERSION, 16, 20, 12, false, 0);
    if (status) {
        const std::string st = status();
        grey(cr, 141, 145, 154);
        fww::text(cr, st.c_str(), LOWER_W - 16, 20, 12, false, 2);
    }

    // Both toggles: frame at y 0, state 1 is the lower (OFF) position, lights drawn.
    static const char* const ONOFF[2] = {"ON", "OFF"};
    fww::toggle(cr, SW_DRAW_X[0], 0, p[k70::P_POWER_AMP] > 0.5 ? 0 : 1, 1, "POWER AMP", ONOFF, "MA board",
                true);
    fww::toggle(cr, SW_DRAW_X[1], 0, p[k70::P_SPEAKER] > 0.5 ? 0 : 1, 1, "SPEAKER", ONOFF, "15\" DK290, 78 l",
                true);
    drawTaperSwitch(cr, p[k70::P_TAPER]);
    drawMeter(cr, p, meterActive, meterPeak);

    const bool ampOn = p[k70::P_POWER_AMP] > 0.5;
    const double qIn = inputDial(p[k70::P_LEVEL]);
    // OUTPUT runs from -36 dB at 0 to +24 dB at 1, so 0 dB sits at 0.6. knobVal uses the same
    // formula times 10, and the two must stay in step.
    const double qOut = (p[k70::P_OUTPUT] + 36.0) / 60.0;
    drawLowerKnob(cr, *this, 9, qIn, !ampOn, "INPUT", ampOn ? inText : "(used with power amp)");
    drawLowerKnob(cr, *this, 10, qOut, false, "OUTPUT", outText);

    char refText[64];
    // Below -900, refPeakDb means that no peak has been heard yet. In the strings, the space after
    // \xb7 also ends the hex escape, which would otherwise take in the c of click.
    if (p[k70::P_REFERENCE] > 0.5)
        std::snprintf(refText, sizeof refText, "at 0 dBFS (old) \xc2\xb7 click: auto");
    else if (refPeakDb >= -900)
        std::snprintf(refText, sizeof refText, "at your peak (%.1f dBFS) \xc2\xb7 reset", refPeakDb);
    else std::snprintf(refText, sizeof refText, "at your peak (not heard yet)");
    grey(cr, 154, 158, 166);
    fww::text(cr, refText, KN_X[0], REF_BASELINE, 11, false, 1);

    // Runs before drawPlot with the frame's own p, so whatever it changes in curCurve and svcCurve
    // is in the plot drawn below.
    updateCurves(*this, p, steadySeconds());

    cairo_save(cr);
    cairo_translate(cr, 0, STRIP_H);
    drawPlot(cr, curCurve, svcCurve, p[k70::P_SPEAKER] > 0.5);
    cairo_restore(cr);

    cairo_restore(cr);
}

}   // namespace ygui
