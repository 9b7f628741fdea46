// The response plot: 1200 x 300 units below the control strip, a logarithmic frequency
// axis from 20 Hz to 20 kHz and a dB axis that grows to fit both curves.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/curves.h"
#include "gui/fww.h"
#include "gui/panel_geom.h"

namespace ygui {

namespace {

constexpr double HALF_PI = 3.141592653589793 / 2;
constexpr double X0 = PLOT_X0, X1 = PLOT_X1, XW = X1 - X0;   // 20 Hz .. 20 kHz
constexpr double YT = PLOT_YT, YB = PLOT_YB, YH = YB - YT;   // hi dB .. lo dB

constexpr double BLUE[3] = {77 / 255.0, 163 / 255.0, 1.0};
constexpr double SVC_GREY[3] = {141 / 255.0, 145 / 255.0, 154 / 255.0};
constexpr double TEXT_HI[3] = {200 / 255.0, 204 / 255.0, 212 / 255.0};
constexpr double TEXT_AXIS[3] = {154 / 255.0, 158 / 255.0, 166 / 255.0};

constexpr double LO_FLOOR = -60.0;   // lowest bottom of the dB axis

const char* const LEGEND_CUR = "current setting";
const char* const LEGEND_SVC = "service setting (vol., treble, middle, bass 10, EQ flat)";

struct Tick {
    double f;
    const char* label;
};
const Tick LABELLED[10] = {{20, "20"},   {50, "50"},   {100, "100"}, {200, "200"},   {500, "500"},
                           {1000, "1k"}, {2000, "2k"}, {5000, "5k"}, {10000, "10k"}, {20000, "20k"}};
// Lowest open strings of five- and four-string basses.
const Tick MARKERS[2] = {{41.2, "E"}, {30.9, "B"}};

void rgb(cairo_t* cr, const double* c) { cairo_set_source_rgb(cr, c[0], c[1], c[2]); }
void grey(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

double xOf(double f) { return X0 + XW * std::log(f / PLOT_F_LO) / PLOT_LN_SPAN; }

void vline(cairo_t* cr, double x) {
    cairo_new_path(cr);
    cairo_move_to(cr, x, YT);
    cairo_line_to(cr, x, YB);
    cairo_stroke(cr);
}

// y of a curve value, kept inside the data area (NaN lands on the bottom edge).
double clampY(double y) {
    if (!(y <= YB)) return YB;
    return y < YT ? YT : y;
}

// Point i of a curve sits at grid frequency i (20 Hz .. 20 kHz); a curve that ends at
// the Nyquist frequency of a low rate has fewer points and stops short of 20 kHz.
void curvePath(cairo_t* cr, const std::vector<double>& c, double lo, double span) {
    cairo_new_path(cr);
    const size_t n = std::min(c.size(), size_t(CURVE_POINTS));
    for (size_t i = 0; i < n; ++i) {
        const double x = X0 + XW * static_cast<double>(i) / (CURVE_POINTS - 1);
        const double y = clampY(YB - (c[i] - lo) * YH / span);
        if (i == 0) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
    }
}

double advance(cairo_t* cr, const char* s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    return e.x_advance;
}

}   // namespace

void plotRange(const std::vector<double>& cur, const std::vector<double>& svc, double& lo, double& hi,
               double& step) {
    lo = -25.0;
    hi = 15.0;
    if (!cur.empty()) {
        double mn = 1e9, mx = -1e9;
        for (const std::vector<double>* c : {&cur, &svc})
            for (double v : *c) {
                if (!std::isfinite(v)) continue;   // keeps the grid loop finite
                if (v < mn) mn = v;
                if (v > mx) mx = v;
            }
        // Towards Nyquist a curve with the speaker falls away steeply (-110 dB at 20 kHz
        // at 44.1 kHz); the range stops at -60 dB and the curve runs along the bottom.
        lo = std::fmax(LO_FLOOR, std::fmin(-25.0, 5.0 * std::floor((mn - 3.0) / 5.0)));
        hi = std::fmax(15.0, 5.0 * std::ceil((mx + 3.0) / 5.0));
    }
    step = hi - lo > 60.0 ? 10.0 : 5.0;
}

void drawPlot(cairo_t* cr, const std::vector<double>& cur, const std::vector<double>& svc, bool speaker) {
    double lo, hi, step;
    plotRange(cur, svc, lo, hi, step);
    const double span = hi - lo;
    auto yOf = [&](double db) { return YB - (db - lo) * YH / span; };

    grey(cr, 20, 22, 26);
    cairo_rectangle(cr, 0, 0, LOWER_W, PLOT_H);
    cairo_fill(cr);

    rgb(cr, TEXT_HI);
    fww::text(cr,
              speaker ? "FREQUENCY RESPONSE  (small signal, re 1 kHz, with speaker)"
                      : "FREQUENCY RESPONSE  (small signal, re 1 kHz)",
              58, 22, 13, true, 0);

    // Minor grid: every 1..9 of each decade inside 20 Hz .. 20 kHz.
    cairo_set_line_width(cr, 1.0);
    grey(cr, 35, 38, 43);
    for (double d = 10; d <= 10000; d *= 10) {
        for (int m = 1; m <= 9; ++m) {
            const double f = m * d;
            if (f < PLOT_F_LO) continue;
            if (f > PLOT_F_HI) break;
            vline(cr, xOf(f));
        }
    }

    // Horizontal grid with its dB labels; the 0 dB line is brighter.
    char buf[32];
    for (double db = lo; db <= hi + 1e-9; db += step) {
        const double y = yOf(db);
        if (db == 0.0) grey(cr, 90, 94, 102);
        else grey(cr, 42, 45, 51);
        cairo_new_path(cr);
        cairo_move_to(cr, X0, y);
        cairo_line_to(cr, X1, y);
        cairo_stroke(cr);
        if (db == 0.0) std::snprintf(buf, sizeof buf, "0");
        else std::snprintf(buf, sizeof buf, "%+.0f", db);
        rgb(cr, TEXT_AXIS);
        fww::text(cr, buf, 50, y + 4, 12, false, 2);
    }

    for (const Tick& t : LABELLED) {
        const double x = xOf(t.f);
        grey(cr, 58, 62, 70);
        vline(cr, x);
        rgb(cr, TEXT_AXIS);
        fww::text(cr, t.label, x, 277, 12, false, 1);
    }

    for (const Tick& t : MARKERS) {
        const double x = xOf(t.f);
        const double dash[2] = {2, 4};
        cairo_set_source_rgba(cr, SVC_GREY[0], SVC_GREY[1], SVC_GREY[2], 0.8);
        cairo_set_dash(cr, dash, 2, 0);
        vline(cr, x);
        cairo_set_dash(cr, nullptr, 0, 0);
        fww::text(cr, t.label, x + 4, 50, 12, true, 0);
    }

    rgb(cr, TEXT_AXIS);
    fww::text(cr, "Hz", (X0 + X1) / 2, 294, 12, false, 1);
    cairo_save(cr);
    cairo_translate(cr, 18, (YT + YB) / 2);
    cairo_rotate(cr, -HALF_PI);
    fww::text(cr, "dB", 0, 4, 12, false, 1);
    cairo_restore(cr);

    const double dash86[2] = {8, 6};
    if (!svc.empty()) {
        rgb(cr, SVC_GREY);
        cairo_set_line_width(cr, 2.0);
        cairo_set_dash(cr, dash86, 2, 0);
        curvePath(cr, svc, lo, span);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (!cur.empty()) {
        rgb(cr, BLUE);
        cairo_set_line_width(cr, 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        curvePath(cr, cur, lo, span);
        cairo_stroke(cr);
    }

    // Legend, right-aligned on the data area.
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    const double a = advance(cr, LEGEND_SVC), b = advance(cr, LEGEND_CUR);
    const double s0 = X1 - a;
    const double x0 = s0 - 44 - b - 40;

    rgb(cr, BLUE);
    cairo_set_line_width(cr, 3.0);
    cairo_new_path(cr);
    cairo_move_to(cr, x0, 18);
    cairo_line_to(cr, x0 + 30, 18);
    cairo_stroke(cr);
    rgb(cr, TEXT_HI);
    fww::text(cr, LEGEND_CUR, x0 + 38, 22, 12, false, 0);

    rgb(cr, SVC_GREY);
    cairo_set_line_width(cr, 2.0);
    cairo_set_dash(cr, dash86, 2, 0);
    cairo_new_path(cr);
    cairo_move_to(cr, s0 - 38, 18);
    cairo_line_to(cr, s0 - 8, 18);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    rgb(cr, TEXT_HI);
    fww::text(cr, LEGEND_SVC, s0, 22, 12, false, 0);
}

}   // namespace ygui
