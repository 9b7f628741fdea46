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

// Left edge of the ink at x, whatever font is selected.
void showLeft(cairo_t* cr, const char* s, double x, double y) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - e.x_bearing, y);
    cairo_show_text(cr, s);
}

void showCentred(cairo_t* cr, const char* s, double x, double y) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - e.width * 0.5 - e.x_bearing, y);
    cairo_show_text(cr, s);
}

void disc(cairo_t* cr, double x, double y, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * PI);
    cairo_fill(cr);
}

}   // namespace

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
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + 13, y + 58, 6, -PI / 2, 0);
    cairo_arc(cr, x + 13, y + 118, 6, 0, PI / 2);
    cairo_arc(cr, x - 13, y + 118, 6, PI / 2, PI);
    cairo_arc(cr, x - 13, y + 58, 6, PI, 3 * PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, y + 52, 0, y + 124);
    cairo_pattern_add_color_stop_rgb(body, 0, 0.17, 0.18, 0.2);
    cairo_pattern_add_color_stop_rgb(body, 1, 0.08, 0.085, 0.095);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    grey3(cr, 62, 65, 72);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

void switchNut(cairo_t* cr, double x, double y) {
    // Hexagon nut around the bushing, lit from the upper left.
    const double ny = y + 88;
    cairo_new_path(cr);
    for (int k = 0; k < 6; ++k) {
        const double a = (30.0 + 60.0 * k) * PI / 180.0;
        const double px = x + 13 * std::cos(a), py = ny + 13 * std::sin(a);
        if (k == 0) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
    cairo_pattern_t* nut = cairo_pattern_create_linear(x - 13, y + 75, x + 13, y + 101);
    cairo_pattern_add_color_stop_rgb(nut, 0, 0.9, 0.9, 0.91);
    cairo_pattern_add_color_stop_rgb(nut, 0.5, 0.62, 0.63, 0.65);
    cairo_pattern_add_color_stop_rgb(nut, 1, 0.38, 0.39, 0.41);
    cairo_set_source(cr, nut);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(nut);
    grey3(cr, 43, 44, 48);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    // Bushing hole.
    grey3(cr, 27, 28, 31);
    disc(cr, x, ny, 7.5);
}

void switchLever(cairo_t* cr, double x, double y, double tip, double dir) {
    // Shadow, chromed shaft, ball tip.
    const double ny = y + 88, T = y + tip, d = dir;
    cairo_new_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_move_to(cr, x - 2, ny);
    cairo_line_to(cr, x + 6, T + 3);
    cairo_line_to(cr, x + 12, T + 3);
    cairo_line_to(cr, x + 5, ny);
    cairo_close_path(cr);
    cairo_fill(cr);

    cairo_move_to(cr, x - 3.5, ny);
    cairo_line_to(cr, x - 5.5, T);
    cairo_line_to(cr, x + 5.5, T);
    cairo_line_to(cr, x + 3.5, ny);
    cairo_close_path(cr);
    cairo_pattern_t* shaft = cairo_pattern_create_linear(x - 6, 0, x + 6, 0);
    cairo_pattern_add_color_stop_rgb(shaft, 0, 0.5, 0.51, 0.53);
    cairo_pattern_add_color_stop_rgb(shaft, 0.45, 0.97, 0.97, 0.98);
    cairo_pattern_add_color_stop_rgb(shaft, 1, 0.45, 0.46, 0.48);
    cairo_set_source(cr, shaft);
    cairo_fill(cr);
    cairo_pattern_destroy(shaft);

    cairo_pattern_t* ball = cairo_pattern_create_radial(x - 2, T - 2 * d - 1, 1, x, T, 7.5);
    cairo_pattern_add_color_stop_rgb(ball, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(ball, 0.6, 0.78, 0.79, 0.81);
    cairo_pattern_add_color_stop_rgb(ball, 1, 0.45, 0.46, 0.48);
    cairo_set_source(cr, ball);
    disc(cr, x, T, 7);
    cairo_pattern_destroy(ball);
}

void toggle(cairo_t* cr, double x, double y, int state, int second, const char* title,
            const char* const labels[2], const char* caption, bool flag) {
    const bool up = state == 0;
    const bool down = !up && state == second;

    // Title.
    if (title) {
        grey3(cr, 220, 222, 226);
        setFont(cr, 14, true);
        showCentred(cr, title, x, y + 40);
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
        setFont(cr, 12.5, on);
        if (on) cairo_set_source_rgb(cr, 1.0, 217 / 255.0, 138 / 255.0);
        else grey3(cr, 141, 145, 154);
        if (labels && labels[i]) showLeft(cr, labels[i], x + 24, y + (i == 0 ? 66 : 120));
    }

    // Caption.
    if (caption) {
        grey3(cr, 154, 158, 166);
        setFont(cr, 12, false);
        showCentred(cr, caption, x, y + 144);
    }
}

}   // namespace fww
