// Renders the front-panel picture of the amplifier that the editor shows behind its
// knob pointers: 1800 x 227 pixels, written as PNG (make-panel.sh converts it to the
// embedded progressive JPEG).
//
// Usage: make_panel OUT.png
//
// The picture is built in three layers:
//   1. procedural textures per pixel: vinyl covering above, crinkle-finish black
//      panel, woven grille cloth below;
//   2. vector drawing with cairo: printed legends and scales, jack sockets, stripe,
//      pilot lamp, lever switch, badge;
//   3. per-pixel knobs (brushed aluminium caps with knurled skirts and soft drop
//      shadows), then lens vignetting and film grain.
// Knob centres and radii and the jack positions are the editor's panel geometry
// (gui/panel_geom.h), so the pointers, rings and click targets the editor draws and
// tests sit on the printed parts; the metal parts are drawn with the editor's widget
// primitives (gui/fww.h). Everything is deterministic.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/fww.h"
#include "gui/panel_geom.h"

namespace {

using fww::fillWith;
using ygui::JACK_X;
using ygui::JACK_Y;

constexpr int W = static_cast<int>(ygui::PHOTO_W);
constexpr int H = static_cast<int>(ygui::PHOTO_H);
constexpr double PI = 3.14159265358979323846;

// Vertical layout, photo pixels.
constexpr double TOLEX_END = 15.0;    // cabinet covering 0..15
constexpr double TRIM_END = 19.0;     // metal trim 15..19
constexpr double PANEL_END = 197.0;   // panel 19..197
constexpr double GRILLE_Y = 201.0;    // grille cloth from here (piping between)

// One printed knob: the editor's knob table with the legend printed above it (the
// display name without its unit: the EQ knobs' unit is printed once, by the bracket).
struct Knob {
    double cx, cy, r;
    std::string name;
    bool eq;
};

std::vector<Knob> knobTable() {
    std::vector<Knob> v;
    for (int k = 0; k < ygui::N_PHOTO_KNOBS; ++k) {
        const std::string name = ygui::KNAME[k];
        v.push_back({ygui::YKG[k].cx, ygui::YKG[k].cy, ygui::YKG[k].r, name.substr(0, name.find(' ')),
                     k >= ygui::FIRST_EQ_KNOB});
    }
    return v;
}
const std::vector<Knob> KNOBS = knobTable();

constexpr double LAMP_X = 1606.0, LAMP_Y = 112.0;
constexpr double SW_X = 1694.0, SW_Y = 112.0;

// ---------------------------------------------------------------- noise

uint32_t hash3(int x, int y, uint32_t seed) {
    uint32_t h =
        static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double rnd(int x, int y, uint32_t seed) { return (hash3(x, y, seed) & 0xffffff) / double(0x1000000); }

double smooth(double t) { return t * t * (3 - 2 * t); }

double vnoise(double x, double y, uint32_t seed) {
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = smooth(x - ix), fy = smooth(y - iy);
    const double a = rnd(ix, iy, seed), b = rnd(ix + 1, iy, seed);
    const double c = rnd(ix, iy + 1, seed), d = rnd(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

double fbm(double x, double y, uint32_t seed, int oct) {
    double s = 0, amp = 0.5, tot = 0;
    for (int i = 0; i < oct; ++i) {
        s += amp * vnoise(x, y, seed + 101u * i);
        tot += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return s / tot;
}

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// ---------------------------------------------------------------- float image

struct Img {
    std::vector<float> p = std::vector<float>(W * H * 3, 0.0f);
    float* at(int x, int y) { return &p[(static_cast<size_t>(y) * W + x) * 3]; }
};

void upload(const Img& im, cairo_surface_t* s) {
    cairo_surface_flush(s);
    unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < H; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(d + y * stride);
        for (int x = 0; x < W; ++x) {
            const float* c = &im.p[(static_cast<size_t>(y) * W + x) * 3];
            auto q = [](float v) { return static_cast<uint32_t>(std::lround(clamp01(v) * 255.0)); };
            row[x] = 0xff000000u | (q(c[0]) << 16) | (q(c[1]) << 8) | q(c[2]);
        }
    }
    cairo_surface_mark_dirty(s);
}

void download(cairo_surface_t* s, Img& im) {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < H; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(d + y * stride);
        for (int x = 0; x < W; ++x) {
            float* c = im.at(x, y);
            c[0] = ((row[x] >> 16) & 0xff) / 255.0f;
            c[1] = ((row[x] >> 8) & 0xff) / 255.0f;
            c[2] = (row[x] & 0xff) / 255.0f;
        }
    }
}

// ---------------------------------------------------------------- layer 1: textures

// Pebbled black vinyl: an embossed height field lit from above.
void tolex(Img& im, int x, int y) {
    auto h = [](double px, double py) {
        return fbm(px / 2.1, py / 2.1, 7u, 3) + 0.35 * fbm(px / 9.0, py / 9.0, 9u, 2);
    };
    const double e = h(x, y) - h(x + 0.8, y + 0.9);
    double v = 0.052 + 0.16 * e + 0.012 * (rnd(x, y, 3u) - 0.5);
    v *= 0.85 + 0.3 * (y / TOLEX_END);   // the panel's trim catches the light, the top falls off
    float* c = im.at(x, y);
    c[0] = static_cast<float>(v);
    c[1] = static_cast<float>(v * 0.99);
    c[2] = static_cast<float>(v * 1.02);
}

// Crinkle-finish black paint with a broad, soft reflection of the studio light.
void panel(Img& im, int x, int y) {
    const double g = fbm(x / 1.6, y / 1.6, 21u, 2);
    const double g2 = fbm(x / 5.0, y / 5.0, 23u, 2);
    const double crinkle = (g - fbm((x + 1) / 1.6, (y + 1) / 1.6, 21u, 2)) * 0.05 + (g2 - 0.5) * 0.012;
    const double yy = (y - TRIM_END) / (PANEL_END - TRIM_END);
    const double sheen = 0.018 * std::exp(-std::pow((x - 760.0) / 520.0, 2)) * (1.0 - 0.6 * yy);
    double v = 0.047 + 0.014 * (1.0 - yy) + crinkle + sheen;
    // Slight shadow under the trim and above the grille piping.
    v *= 1.0 - 0.35 * std::exp(-(y - TRIM_END) / 2.5) - 0.25 * std::exp(-(PANEL_END - y) / 2.5);
    float* c = im.at(x, y);
    c[0] = static_cast<float>(v);
    c[1] = static_cast<float>(v);
    c[2] = static_cast<float>(v * 1.04);
}

// Twill-woven grille cloth: dark warp threads and light silver weft threads, each
// passing over two and under two, which draws the fine diagonal ribs of the cloth.
void grille(Img& im, int x, int y) {
    const double P = 2.7;
    const double wy = (y - GRILLE_Y) + 0.5 * std::sin(x * 0.011) + 0.3;   // never quite straight
    const double u = x / P, v = wy / P;
    const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
    const double fu = u - iu, fv = v - iv;
    const bool weftOnTop = (((iu + iv) % 4) + 4) % 4 < 2;
    const int thread = weftOnTop ? iv : iu;
    const double across = weftOnTop ? fv : fu;
    const double along = weftOnTop ? fu : fv;
    double prof = std::pow(std::sin(PI * across), 0.6);   // round thread, bright on its crown
    prof *= 0.75 + 0.25 * std::sin(PI * along);
    double base = weftOnTop ? 0.24 : 0.075;
    base *= 0.80 + 0.40 * rnd(thread, weftOnTop ? 1 : 2, 41u);   // thread-to-thread variation
    base *=
        0.85 + 0.30 * vnoise(weftOnTop ? x / 7.0 : thread * 5.0, weftOnTop ? thread * 5.0 : wy / 7.0, 45u);
    double val = 0.018 + base * prof + 0.012 * (rnd(x, y, 43u) - 0.5);
    val *= 0.90 + 0.2 * fbm(x / 60.0, y / 15.0, 47u, 2);
    val *= 1.0 - 0.6 * std::exp(-(y - GRILLE_Y) / 4.0);   // the panel's overhang shades the top
    float* c = im.at(x, y);
    c[0] = static_cast<float>(val * 1.0);
    c[1] = static_cast<float>(val * 0.99);
    c[2] = static_cast<float>(val * 0.95);
}

// Horizontal rod of metal, lit from above: v(t) for t 0..1 across it.
double rod(double t, double dark, double bright) {
    const double n = std::cos((t - 0.32) * PI * 0.9);
    return dark + (bright - dark) * std::pow(clamp01(n), 3.0);
}

void layerTextures(Img& im) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* c = im.at(x, y);
            if (y < TOLEX_END) {
                tolex(im, x, y);
            } else if (y < TRIM_END) {   // brushed trim strip between covering and panel
                const double t = (y - TOLEX_END) / (TRIM_END - TOLEX_END);
                const double v = rod(t, 0.10, 0.42) + 0.03 * (fbm(x / 40.0, y * 4.0, 51u, 3) - 0.5);
                c[0] = c[1] = static_cast<float>(v);
                c[2] = static_cast<float>(v * 1.03);
            } else if (y < PANEL_END) {
                panel(im, x, y);
            } else if (y < GRILLE_Y) {   // piping between panel and grille
                const double t = (y - PANEL_END) / (GRILLE_Y - PANEL_END);
                const double v = rod(t, 0.03, 0.20) + 0.01 * (rnd(x, y, 55u) - 0.5);
                c[0] = c[1] = c[2] = static_cast<float>(v);
            } else {
                grille(im, x, y);
            }
        }
}

// ---------------------------------------------------------------- layer 2: vector parts

// Printed legend colour: a slightly warm white, not quite opaque on the crinkle paint.
void ink(cairo_t* cr, double a = 0.92) { cairo_set_source_rgba(cr, 0.90, 0.89, 0.85, a); }

// Text centred on x with extra letter spacing (silk-screened legends are spaced wide).
void spaced(cairo_t* cr, const char* s, double x, double y, double size, bool bold, double track,
            const char* face = "Sans") {
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    const size_t n = std::strlen(s);
    std::vector<double> adv(n);
    double total = 0;
    char one[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        one[0] = s[i];
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        adv[i] = e.x_advance;
        total += e.x_advance + (i + 1 < n ? track : 0);
    }
    double px = x - total / 2;
    for (size_t i = 0; i < n; ++i) {
        one[0] = s[i];
        cairo_move_to(cr, px, y);
        cairo_show_text(cr, one);
        px += adv[i] + track;
    }
}

void centred(cairo_t* cr, const char* s, double x, double y, double size, bool bold) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, s);
}

// The printed dial: 11 ticks over 300 degrees (0 at lower left, clockwise) and numbers.
void scale(cairo_t* cr, const Knob& k) {
    const double r0 = k.r + 5.0, r1 = k.r + 10.5, rn = k.r + 19.5;
    ink(cr, 0.9);
    for (int i = 0; i <= 10; ++i) {
        const double a = (i * 30.0 - 150.0) * PI / 180.0;
        const double sx = std::sin(a), cy = -std::cos(a);
        const bool major = k.eq ? (i == 0 || i == 5 || i == 10) : (i % 5 == 0);
        cairo_set_line_width(cr, major ? 2.2 : 1.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, k.cx + r0 * sx, k.cy + r0 * cy);
        cairo_line_to(cr, k.cx + (major ? r1 + 1.5 : r1) * sx, k.cy + (major ? r1 + 1.5 : r1) * cy);
        cairo_stroke(cr);
        char num[8];
        if (k.eq) std::snprintf(num, sizeof num, i == 5 ? "0" : "%+d", i - 5);
        else std::snprintf(num, sizeof num, "%d", i);
        centred(cr, num, k.cx + rn * sx, k.cy + rn * cy, k.eq ? 9.0 : 10.0, true);
    }
}

// A quarter-inch jack socket: washer, hex nut, threaded sleeve, dark hole.
// The dark edge of a hexagon nut whose face fill kept its path.
void nutEdge(cairo_t* cr) {
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.11, 0.8);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
}

void jack(cairo_t* cr, double x, double y) {
    fww::softShadow(cr, x + 2, y + 3, 12, 22, 0.7);   // on the panel
    // Washer.
    fww::circle(cr, x, y, 17.5);
    fillWith(cr, cairo_pattern_create_linear(x - 17, y - 17, x + 17, y + 17),
             {{0, 0.80, 0.81, 0.83}, {0.5, 0.45, 0.46, 0.48}, {1, 0.22, 0.22, 0.24}});
    // Hex nut.
    fww::polygon(cr, x, y, 14.5, 6, 15.0);
    fillWith(cr, cairo_pattern_create_linear(x - 12, y - 14, x + 10, y + 14),
             {{0, 0.95, 0.95, 0.96}, {0.45, 0.66, 0.67, 0.69}, {1, 0.30, 0.31, 0.33}}, true);
    nutEdge(cr);
    // Threaded sleeve: a few concentric rings.
    for (int i = 0; i < 3; ++i) {
        const double rr = 10.5 - i * 1.1;
        cairo_set_source_rgb(cr, 0.55 - 0.12 * i, 0.56 - 0.12 * i, 0.58 - 0.12 * i);
        cairo_arc(cr, x, y, rr, 0, 2 * PI);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0.95, 0.95, 0.97, 0.5);
        cairo_set_line_width(cr, 0.6);
        cairo_arc(cr, x, y, rr - 0.4, PI * 1.05, PI * 1.6);
        cairo_stroke(cr);
    }
    // Hole, with the inner contact glinting.
    fww::circle(cr, x, y, 6.6);
    fillWith(cr, cairo_pattern_create_radial(x - 1, y - 1, 1, x, y, 7),
             {{0, 0.0, 0.0, 0.0}, {0.8, 0.03, 0.03, 0.035}, {1, 0.16, 0.16, 0.17}});
    cairo_set_source_rgba(cr, 0.8, 0.75, 0.6, 0.35);
    cairo_set_line_width(cr, 0.8);
    cairo_arc(cr, x, y, 4.0, PI * 0.15, PI * 0.55);
    cairo_stroke(cr);
}

// Red jewel pilot lamp, lit, in a chrome bezel.
void lamp(cairo_t* cr, double x, double y) {
    fww::circle(cr, x, y, 40);
    fillWith(cr, cairo_pattern_create_radial(x, y, 8, x, y, 40),
             {{0, 1.0, 0.15, 0.05, 0.35}, {1, 1.0, 0.1, 0.05, 0.0}});
    fww::circle(cr, x, y, 15);
    fillWith(cr, cairo_pattern_create_linear(x - 15, y - 15, x + 15, y + 15),
             {{0, 0.95, 0.95, 0.96}, {0.5, 0.55, 0.56, 0.58}, {1, 0.25, 0.25, 0.27}});
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
    fww::disc(cr, x, y, 11.6);
    fww::circle(cr, x, y, 10.5);
    fillWith(cr, cairo_pattern_create_radial(x - 2, y - 2, 0.5, x, y, 11),
             {{0, 1.0, 0.85, 0.7}, {0.25, 1.0, 0.25, 0.12}, {0.8, 0.70, 0.04, 0.03}, {1, 0.35, 0.01, 0.01}});
    // Facets of the jewel.
    cairo_set_line_width(cr, 0.7);
    cairo_set_source_rgba(cr, 1.0, 0.6, 0.5, 0.35);
    for (int k = 0; k < 8; ++k) {
        const double a = k * PI / 4;
        cairo_move_to(cr, x + 3.5 * std::cos(a), y + 3.5 * std::sin(a));
        cairo_line_to(cr, x + 10 * std::cos(a + PI / 8), y + 10 * std::sin(a + PI / 8));
    }
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_arc(cr, x - 4, y - 4.5, 2.2, 0, 2 * PI);
    cairo_fill(cr);
}

// Bat-handle lever switch, lever up (ON).
// The bat-handle lever seen from the front, tilted up: a broader shadow and shaft than
// the editor's toggle and a bat end lit from straight above.
const fww::LeverLook BAT_LEVER = {
    0.45, 6,
    13,   6,
    4,    {{0, 0.45, 0.46, 0.48}, {0.4, 0.98, 0.98, 0.99}, {1, 0.38, 0.39, 0.41}},
    0,    -2,
    0.8,  {{0, 1, 1, 1}, {0.55, 0.80, 0.81, 0.83}, {1, 0.35, 0.36, 0.38}},
};

void leverSwitch(cairo_t* cr, double x, double y) {
    fww::softShadow(cr, x + 2, y + 3, 10, 21, 0.7);
    // Hex nut.
    fww::polygon(cr, x, y, 15, 6, 30.0);
    fillWith(cr, cairo_pattern_create_linear(x - 14, y - 14, x + 14, y + 14),
             {{0, 0.93, 0.93, 0.94}, {0.5, 0.62, 0.63, 0.65}, {1, 0.30, 0.31, 0.33}}, true);
    nutEdge(cr);
    // Threaded bushing.
    fww::circle(cr, x, y, 8.5);
    fillWith(cr, cairo_pattern_create_linear(x - 8, y - 8, x + 8, y + 8),
             {{0, 0.80, 0.80, 0.82}, {1, 0.28, 0.28, 0.30}});
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.6);
    cairo_set_line_width(cr, 0.5);
    for (double rr = 7.6; rr > 5.5; rr -= 0.9) {
        cairo_arc(cr, x, y, rr, 0, 2 * PI);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.06, 0.06, 0.07);
    fww::disc(cr, x, y, 5.2);
    fww::lever(cr, x, y, y - 30, -1, BAT_LEVER);
}

// Chrome panel screw with a slot.
void screw(cairo_t* cr, double x, double y, double slot) {
    fww::circle(cr, x, y, 5.5);
    fillWith(cr, cairo_pattern_create_radial(x - 1.5, y - 1.5, 0.5, x, y, 6),
             {{0, 0.95, 0.95, 0.96}, {0.6, 0.55, 0.56, 0.58}, {1, 0.22, 0.22, 0.24}});
    cairo_set_source_rgba(cr, 0.05, 0.05, 0.06, 0.9);
    cairo_set_line_width(cr, 1.3);
    cairo_move_to(cr, x - 4.5 * std::cos(slot), y - 4.5 * std::sin(slot));
    cairo_line_to(cr, x + 4.5 * std::cos(slot), y + 4.5 * std::sin(slot));
    cairo_stroke(cr);
}

// The model badge: a brushed aluminium plate with the script name and the model.
void badge(cairo_t* cr) {
    const double x0 = 1628, y0 = 170, x1 = 1776, y1 = 218;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    fww::roundedRect(cr, x0 + 2, y0 + 3, x1 + 3, y1 + 4, 6);
    cairo_fill(cr);
    fww::roundedRect(cr, x0, y0, x1, y1, 6);
    fillWith(
        cr, cairo_pattern_create_linear(x0, y0, x1, y1),
        {{0, 0.86, 0.86, 0.85}, {0.35, 0.70, 0.70, 0.70}, {0.55, 0.88, 0.88, 0.87}, {1, 0.55, 0.55, 0.56}},
        true);
    cairo_set_source_rgb(cr, 0.30, 0.30, 0.31);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    // Brushing lines.
    for (int i = 0; i < 46; ++i) {
        const double yy = y0 + 2 + i;
        const double g = (i * 7 % 5) < 2 ? 1.0 : 0.0;
        cairo_set_source_rgba(cr, g, g, g, 0.06);
        cairo_set_line_width(cr, 0.6);
        cairo_move_to(cr, x0 + 3, yy);
        cairo_line_to(cr, x1 - 3, yy);
        cairo_stroke(cr);
    }
    // Inner black field with the lettering in relief.
    fww::roundedRect(cr, x0 + 5, y0 + 5, x1 - 5, y1 - 5, 3.5);
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.075);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 21);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "Corvane", &e);
    const double tx = (x0 + x1) / 2 - e.width / 2 - e.x_bearing;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_move_to(cr, tx + 1, y0 + 29 + 1);
    cairo_show_text(cr, "Corvane");
    fww::setSource(cr, cairo_pattern_create_linear(0, y0 + 12, 0, y0 + 30),
                   {{0, 0.97, 0.97, 0.96}, {0.6, 0.72, 0.72, 0.73}, {1, 0.88, 0.88, 0.87}});
    cairo_move_to(cr, tx, y0 + 29);
    cairo_show_text(cr, "Corvane");
    cairo_set_source_rgba(cr, 0.85, 0.84, 0.80, 0.95);
    spaced(cr, "K70-II", (x0 + x1) / 2, y0 + 41.5, 9.5, true, 2.2);
}

void layerParts(cairo_t* cr) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);

    // Light stripe along the panel below the knobs: a thin brushed-aluminium inlay.
    {
        const double y0 = 178.5, y1 = 183.0;
        cairo_rectangle(cr, 0, y0, W, y1 - y0);
        fillWith(cr, cairo_pattern_create_linear(0, y0, 0, y1),
                 {{0, 0.86, 0.86, 0.84}, {0.5, 0.66, 0.66, 0.65}, {1, 0.42, 0.42, 0.42}});
        cairo_rectangle(cr, 0, y0, W, y1 - y0);   // and the light falling off towards both ends
        fillWith(cr, cairo_pattern_create_linear(0, 0, W, 0),
                 {{0, 0, 0, 0, 0.25}, {0.42, 1, 1, 1, 0.10}, {1, 0, 0, 0, 0.3}});
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_rectangle(cr, 0, y1, W, 1.0);
        cairo_fill(cr);
    }

    // Input section.
    ink(cr);
    spaced(cr, "INPUT", (JACK_X[0] + JACK_X[1]) / 2, 52, 13, true, 2.6);
    cairo_set_line_width(cr, 1.3);
    cairo_move_to(cr, JACK_X[0], 70);
    cairo_line_to(cr, JACK_X[0], 62);
    cairo_line_to(cr, JACK_X[1], 62);
    cairo_line_to(cr, JACK_X[1], 70);
    cairo_stroke(cr);
    for (int i = 0; i < 2; ++i) jack(cr, JACK_X[i], JACK_Y);
    ink(cr);
    spaced(cr, "HIGH", JACK_X[0], 163, 11, true, 1.6);
    spaced(cr, "LOW", JACK_X[1], 163, 11, true, 1.6);

    // Knob legends and scales.
    for (const Knob& k : KNOBS) {
        ink(cr);
        if (!k.eq) spaced(cr, k.name.c_str(), k.cx, 48, 13, true, 2.6);
        else spaced(cr, k.name.c_str(), k.cx, 55, 11.5, true, 1.2);
        scale(cr, k);
    }
    // The equaliser bracket over the five band knobs.
    {
        const double x0 = KNOBS[4].cx - 20, x1 = KNOBS[8].cx + 20, yb = 35.5;
        ink(cr);
        cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 12.5);
        const double mid = (x0 + x1) / 2, gap = 78;
        spaced(cr, "EQUALIZER", mid, yb + 4.5, 12.5, true, 3.0);
        cairo_set_line_width(cr, 1.3);
        cairo_move_to(cr, mid - gap, yb);
        cairo_line_to(cr, x0, yb);
        cairo_line_to(cr, x0, yb + 8);
        cairo_move_to(cr, mid + gap, yb);
        cairo_line_to(cr, x1, yb);
        cairo_line_to(cr, x1, yb + 8);
        cairo_stroke(cr);
        spaced(cr, "Hz", x1 + 22, 55, 9.5, true, 1.0);
    }

    // Power lamp and switch.
    ink(cr);
    spaced(cr, "POWER", LAMP_X, 52, 12, true, 2.2);
    lamp(cr, LAMP_X, LAMP_Y);
    ink(cr);
    spaced(cr, "ON", SW_X, 52, 12, true, 2.2);
    leverSwitch(cr, SW_X, SW_Y);
    ink(cr);
    spaced(cr, "OFF", SW_X, 158, 12, true, 2.2);

    // Panel screws at both ends.
    screw(cr, 26, 36, 0.4);
    screw(cr, 26, 162, 1.2);
    screw(cr, 1774, 36, 2.1);
    screw(cr, 1774, 140, 0.8);

    badge(cr);
}

// ---------------------------------------------------------------- layer 3: knobs

struct V3 {
    double x, y, z;
};
V3 norm(V3 v) {
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const V3 LIGHT = norm({-0.35, -0.75, 0.85});   // studio light, above and a little left

// A soft drop shadow under every knob, multiplied into the panel.
void knobShadow(Img& im, const Knob& k) {
    const double ox = k.cx + 3.0, oy = k.cy + 5.5, rr = k.r * 1.02;
    for (int y = std::max(0, int(oy - rr - 16)); y < std::min(H, int(oy + rr + 16)); ++y)
        for (int x = int(ox - rr - 16); x < int(ox + rr + 16); ++x) {
            const double d = std::hypot(x + 0.5 - ox, y + 0.5 - oy);
            const double a = 0.78 * (1.0 - smooth(clamp01((d - rr + 6.0) / 15.0)));
            float* c = im.at(x, y);
            for (int i = 0; i < 3; ++i) c[i] *= static_cast<float>(1.0 - a);
        }
}

// Shading of one point of a knob, in grey, given the polar position on the knob.
// rho is the distance from the centre in units of r, th the angle (y down).
double knobShade(const Knob& k, double rho, double th, double px, double py, uint32_t seed) {
    const double TOP = 0.845, CHAMFER = 0.90;
    const double ux = std::cos(th), uy = std::sin(th);
    if (rho < TOP) {
        // Flat top of concentric-brushed aluminium: the brushing scatters the light
        // across the grooves, so the highlight is a pair of radial wedges pointing at
        // the light (and away from it), over a gently domed base.
        const double la = std::atan2(LIGHT.y, LIGHT.x);
        double dth = std::remainder(th - la, PI);
        const double wedge = std::exp(-dth * dth / 0.10);
        const double wedge2 = std::exp(-std::pow(std::remainder(th - la - 0.9, PI), 2) / 0.03);
        const double dome = -0.10 * rho * (ux * LIGHT.x + uy * LIGHT.y);   // nearer the light is brighter
        const double rings = 0.030 * (fbm(rho * k.r * 2.6, 0.5, seed, 2) - 0.5) * 2 +
                             0.012 * (rnd(int(rho * k.r * 6), int(th * 40), seed + 3) - 0.5);
        const double across = std::exp(-std::pow(std::remainder(th - la - PI / 2, PI), 2) / 0.25);
        double v = 0.68 + 0.26 * wedge + 0.07 * wedge2 - 0.07 * across + dome + rings;
        v -= 0.05 * rho * rho;
        // A tiny machined centre spot.
        if (rho < 0.07) v = 0.78 + 0.1 * (1 - rho / 0.07);
        return v;
    }
    if (rho < TOP + 0.012) return 0.25;   // fine groove where the top meets the bevel
    if (rho < CHAMFER) {
        // Bright bevel: a cone sloping outwards, catches a crisp highlight.
        const V3 n = norm({ux * 0.8, uy * 0.8, 0.6});
        const double diff = clamp01(dot(n, LIGHT));
        const V3 h = norm({LIGHT.x, LIGHT.y, LIGHT.z + 1.0});
        const double specular = std::pow(clamp01(dot(n, h)), 24.0);
        return 0.30 + 0.55 * diff + 0.55 * specular;
    }
    // Knurled skirt: steep cone with fine vertical ridges.
    const int ridges = 72;
    const double ridge = std::cos(th * ridges);
    const double tilt = 0.45 + 0.15 * ridge;
    V3 n = norm({ux * std::cos(tilt) - uy * 0.25 * std::sin(th * ridges),
                 uy * std::cos(tilt) + ux * 0.25 * std::sin(th * ridges), std::sin(tilt)});
    const double diff = clamp01(dot(n, LIGHT));
    const V3 h = norm({LIGHT.x, LIGHT.y, LIGHT.z + 1.0});
    const double specular = std::pow(clamp01(dot(n, h)), 16.0);
    double v = 0.16 + 0.50 * diff + 0.45 * specular;
    // The lower edge of the skirt sits in its own shadow.
    v *= 1.0 - 0.45 * smooth(clamp01((rho - 0.955) / 0.045));
    (void)px;
    (void)py;
    return v;
}

void knob(Img& im, const Knob& k, uint32_t seed) {
    const int SS = 3;   // supersampling per axis
    for (int y = int(k.cy - k.r - 2); y <= int(k.cy + k.r + 2); ++y)
        for (int x = int(k.cx - k.r - 2); x <= int(k.cx + k.r + 2); ++x) {
            double acc = 0;
            int cover = 0;
            for (int sy = 0; sy < SS; ++sy)
                for (int sx = 0; sx < SS; ++sx) {
                    const double px = x + (sx + 0.5) / SS, py = y + (sy + 0.5) / SS;
                    const double dx = px - k.cx, dy = py - k.cy;
                    const double rho = std::hypot(dx, dy) / k.r;
                    if (rho > 1.0) continue;
                    acc += knobShade(k, rho, std::atan2(dy, dx), px, py, seed);
                    ++cover;
                }
            if (!cover) continue;
            const double a = double(cover) / (SS * SS);
            const double v = acc / cover;
            float* c = im.at(x, y);
            const double tint[3] = {0.985, 0.99, 1.0};   // aluminium reads a touch cool
            for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(c[i] * (1 - a) + clamp01(v * tint[i]) * a);
        }
}

// ---------------------------------------------------------------- finishing

void finish(Img& im) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double nx = (x - W * 0.45) / (W * 0.62), ny = (y - H * 0.5) / (H * 1.6);
            const double vig = 1.0 - 0.22 * (nx * nx + ny * ny);
            const double grain = 0.010 * (rnd(x, y, 91u) + rnd(x, y, 92u) - 1.0);
            float* c = im.at(x, y);
            // Warm the light a little, as under tungsten studio lamps.
            const double warm[3] = {1.02, 1.0, 0.97};
            for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(clamp01(c[i] * vig * warm[i] + grain));
        }
}

}   // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    Img im;
    layerTextures(im);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    upload(im, s);
    cairo_t* cr = cairo_create(s);
    layerParts(cr);
    cairo_destroy(cr);
    download(s, im);

    for (const Knob& k : KNOBS) knobShadow(im, k);
    uint32_t seed = 200;
    for (const Knob& k : KNOBS) knob(im, k, seed += 17);
    finish(im);

    upload(im, s);
    const cairo_status_t st = cairo_surface_write_to_png(s, argv[1]);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "make_panel: cannot write %s: %s\n", argv[1], cairo_status_to_string(st));
        return 1;
    }
    return 0;
}
