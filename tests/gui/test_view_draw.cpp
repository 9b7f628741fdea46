// Frames drawn into an image surface of the default window size (1200 x 601) over a
// plain grey stand-in for the panel photo, checked pixel by pixel: the jack ring, the
// knob pointers, the toggle and taper lights, the meter bar and the response curve.
#include "model/param_ids.h"
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gui/view.h"
#include "test_view_fake.h"

namespace {

constexpr double S = 2.0 / 3.0;       // photo scale at width 1200
constexpr double LOWER = 227.0 * S;   // top of the lower area, window pixels
constexpr double PI = 3.141592653589793;

struct Rgb {
    int r, g, b;
};

struct Frame : testing::Test {
    ygui::Gui g;
    FakePlugin f;
    cairo_surface_t* img = nullptr;

    void SetUp() override {
        f.attach(g);
        g.width = 1200;
        g.height = 601;
        // A flat light-grey photo: pointers and rings show up against it.
        g.photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1800, 227);
        cairo_t* c = cairo_create(g.photo);
        cairo_set_source_rgb(c, 200 / 255.0, 200 / 255.0, 200 / 255.0);
        cairo_paint(c);
        cairo_destroy(c);
        img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1200, 601);
    }
    void TearDown() override { cairo_surface_destroy(img); }

    void draw() {
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);   // every transformation undone
        EXPECT_EQ(m.xx, 1.0);
        EXPECT_EQ(m.y0, 0.0);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    }
    Rgb px(double x, double y) const {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const unsigned char* d = cairo_image_surface_get_data(img);
        const uint32_t v =
            *reinterpret_cast<const uint32_t*>(d + yi * cairo_image_surface_get_stride(img) + xi * 4);
        return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                static_cast<int>(v & 255)};
    }
};

bool near(Rgb a, Rgb b, int tol = 3) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

std::ostream& operator<<(std::ostream& o, Rgb c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << ")";
}

const Rgb PHOTO{200, 200, 200};
const Rgb RING_RED{224, 56, 42};
const Rgb AMBER{255, 217, 138};
const Rgb UNLIT{80, 83, 90};

}   // namespace

TEST_F(Frame, RedRingMarksTheSelectedJack) {
    // Top of the ring (radius 30, width 3 photo units) over each jack centre.
    const double highX = 136 * S, lowX = 217 * S, topY = (120 - 30) * S;
    for (double jack : {0.0, 1.0}) {
        f.p[k70::P_JACK] = jack;
        draw();
        const double on = jack > 0.5 ? lowX : highX, off = jack > 0.5 ? highX : lowX;
        EXPECT_TRUE(near(px(on, topY), RING_RED, 2)) << px(on, topY) << " jack " << jack;
        EXPECT_TRUE(near(px(off, topY), PHOTO, 2)) << px(off, topY) << " jack " << jack;
    }
}

TEST_F(Frame, KnobPointerFollowsTheDial) {
    // Volume knob: 0 points to -150 degrees, 5 straight up, 10 to +150 (clockwise).
    const ygui::KnobGeom& k = ygui::YKG[0];
    auto tip = [&](double v, double& x, double& y) {
        const double a = (v * 30 - 150) * PI / 180, d = 0.5 * k.r;   // mid-pointer
        x = (k.cx + d * std::sin(a)) * S;
        y = (k.cy - d * std::cos(a)) * S;
    };
    const double dials[] = {0, 2.5, 5, 10};
    for (double v : dials) {
        f.p[k70::P_VOLUME] = v;
        draw();
        for (double w : dials) {
            double x, y;
            tip(w, x, y);
            const Rgb c = px(x, y);
            if (w == v) {
                EXPECT_LT(c.r, 60) << "dial " << v << " pixel " << c;
            } else {
                EXPECT_TRUE(near(c, PHOTO, 2)) << "dial " << v << " probe " << w << " " << c;
            }
        }
    }
    // An EQ knob at 0 (flat) points straight up.
    const ygui::KnobGeom& e = ygui::YKG[6];
    f.p[k70::P_EQ320] = 0;
    draw();
    EXPECT_LT(px(e.cx * S, (e.cy - 0.5 * e.r) * S).r, 60);
}

TEST_F(Frame, HoverRingIsGold) {
    g.hoverKnob = 2;
    draw();
    const ygui::KnobGeom& k = ygui::YKG[2];
    EXPECT_TRUE(near(px(k.cx * S, (k.cy - 1.08 * k.r) * S), {255, 211, 77}, 6))
        << px(k.cx * S, (k.cy - 1.08 * k.r) * S);
    const ygui::KnobGeom& o = ygui::YKG[3];
    EXPECT_TRUE(near(px(o.cx * S, (o.cy - 1.08 * o.r) * S), PHOTO, 2));
}

TEST_F(Frame, SwitchLights) {
    // Lights in lower-area units: toggles at x + 13 (61 upper, 115 lower), taper at 319.
    struct Case {
        double p11, p13, p10;
        Rgb amp[2], spk[2], taper[3];
    } cases[] = {
        {1, 0, 1, {AMBER, UNLIT}, {UNLIT, AMBER}, {UNLIT, AMBER, UNLIT}},
        {0, 1, 0, {UNLIT, AMBER}, {AMBER, UNLIT}, {AMBER, UNLIT, UNLIT}},
        {1, 1, 2, {AMBER, UNLIT}, {AMBER, UNLIT}, {UNLIT, UNLIT, AMBER}},
    };
    for (const Case& c : cases) {
        f.p[k70::P_POWER_AMP] = c.p11;
        f.p[k70::P_SPEAKER] = c.p13;
        f.p[k70::P_TAPER] = c.p10;
        draw();
        const double ys[3] = {61, 88, 115};
        for (int i = 0; i < 2; ++i) {
            const double y = LOWER + ys[2 * i];
            EXPECT_TRUE(near(px(77, y), c.amp[i])) << "amp light " << i << " " << px(77, y);
            EXPECT_TRUE(near(px(199, y), c.spk[i])) << "speaker light " << i << " " << px(199, y);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(near(px(319, LOWER + ys[i]), c.taper[i]))
                << "taper " << c.p10 << " light " << i << " " << px(319, LOWER + ys[i]);
    }
}

TEST_F(Frame, MeterBarColourAndLength) {
    const Rgb WELL{15, 17, 20};
    struct Case {
        double peak;
        Rgb bar;
        double end;   // bar end in lower-area x
    } cases[] = {
        {4.2, {62, 194, 90}, 441 + 159},   // -20 dB: half the bar, green
        {30, {232, 178, 60}, 441 + 318 * (1 + 20 * std::log10(30 / 42.0) / 40)},   // amber
        {84, {255, 59, 42}, 759},                                                  // clipping: full red bar
    };
    g.meterActive = true;
    for (const Case& c : cases) {
        g.meterPeak = c.peak;
        draw();
        const double y = LOWER + 62;
        EXPECT_TRUE(near(px(450, y), c.bar)) << c.peak << " V: " << px(450, y);
        EXPECT_TRUE(near(px(c.end - 2, y), c.bar)) << c.peak << " V: " << px(c.end - 2, y);
        if (c.end < 755) {
            EXPECT_TRUE(near(px(c.end + 2, y), WELL)) << px(c.end + 2, y);
        }
    }
    // No reading at exactly 0.05 V, nor while the meter is inactive.
    g.meterPeak = 0.05;
    draw();
    EXPECT_TRUE(near(px(450, LOWER + 62), WELL));
    g.meterPeak = 30;
    g.meterActive = false;
    draw();
    EXPECT_TRUE(near(px(450, LOWER + 62), WELL));
}

TEST_F(Frame, CurvesArePlottedAndComputedOnce) {
    int calls = 0;
    g.curves = [&](std::vector<double>& c, std::vector<double>& s) {
        ++calls;
        c.assign(120, 0.0);   // flat current curve at 0 dB
        s.assign(120, -10.0);
    };
    draw();
    draw();
    EXPECT_EQ(calls, 1);
    // Range -25 .. +15 dB: 0 dB sits at 260 - 25 * 224 / 40 = 120 in the plot frame.
    const double y0 = LOWER + 150 + 120;
    for (double x : {100.0, 600.0, 1100.0})
        EXPECT_TRUE(near(px(x, y0), {77, 163, 255}, 2)) << x << ": " << px(x, y0);
    // Outside the data area (left of 58) there is no curve.
    EXPECT_FALSE(near(px(40, y0), {77, 163, 255}, 40));
}

// A curve that ends at the Nyquist frequency of a low rate (116 points at 32 kHz) keeps
// its points at their own frequencies and stops there, short of 20 kHz.
TEST_F(Frame, CurveEndingAtNyquistStopsShort) {
    g.curves = [](std::vector<double>& c, std::vector<double>& s) {
        c.assign(116, 0.0);
        s.clear();
    };
    draw();
    const double y0 = LOWER + 150 + 120;
    // X of a grid point i: 58 + 1124 i / 119; point 115 (15.85 kHz) lies at x 1144.
    EXPECT_TRUE(near(px(1130, y0), {77, 163, 255}, 2)) << px(1130, y0);
    EXPECT_FALSE(near(px(1165, y0), {77, 163, 255}, 40)) << px(1165, y0);
}

TEST_F(Frame, PhotoCacheFollowsTheWidth) {
    draw();
    cairo_surface_t* first = g.photoCache;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(first), 1200);
    EXPECT_EQ(cairo_image_surface_get_height(first), 152);   // ceil(151.33)
    draw();
    EXPECT_EQ(g.photoCache, first);   // same width: reused

    g.width = 1000;
    draw();
    EXPECT_DOUBLE_EQ(g.photoScale, 1000 / 1800.0);
    EXPECT_EQ(cairo_image_surface_get_width(g.photoCache), 1000);
    EXPECT_EQ(cairo_image_surface_get_height(g.photoCache), 127);   // ceil(126.11)
}

TEST_F(Frame, ZeroWidthPaintsOnlyTheBackground) {
    g.width = 0;
    draw();
    EXPECT_TRUE(near(px(600, 300), {10, 10, 10}, 0));
    EXPECT_EQ(g.photoCache, nullptr);
}
