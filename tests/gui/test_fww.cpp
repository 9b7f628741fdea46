// The widget routines drawn into an image surface and checked pixel by pixel.
#include "gui/fww.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

struct Rgb {
    int r, g, b;
};

// An RGB24 canvas, black unless told otherwise.
struct Canvas {
    Canvas(int w, int h, double grey = 0.0) {
        s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr = cairo_create(s);
        cairo_set_source_rgb(cr, grey, grey, grey);
        cairo_paint(cr);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    Rgb at(int x, int y) {
        cairo_surface_flush(s);
        const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        return {int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
    }
    // Ink columns (any pixel differing from the background) within rows y0..y1.
    void inkSpan(int y0, int y1, Rgb bg, int& left, int& right) {
        left = -1;
        right = -1;
        const int w = cairo_image_surface_get_width(s);
        for (int x = 0; x < w; ++x)
            for (int y = y0; y <= y1; ++y) {
                const Rgb c = at(x, y);
                if (c.r != bg.r || c.g != bg.g || c.b != bg.b) {
                    if (left < 0) left = x;
                    right = x;
                    break;
                }
            }
    }
    cairo_surface_t* s;
    cairo_t* cr;
};

bool near(Rgb c, Rgb want, int tol = 3) {
    return std::abs(c.r - want.r) <= tol && std::abs(c.g - want.g) <= tol && std::abs(c.b - want.b) <= tol;
}

const Rgb AMBER{255, 217, 138};
const Rgb UNLIT{80, 83, 90};
const char* const ONOFF[2] = {"ON", "OFF"};

// Warm, saturated pixels (the lit label colour) inside a rectangle.
bool hasAmber(Canvas& c, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Rgb p = c.at(x, y);
            if (p.r > 150 && p.r - p.b > 60) return true;
        }
    return false;
}

bool hasInk(Canvas& c, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Rgb p = c.at(x, y);
            if (p.r + p.g + p.b > 0) return true;
        }
    return false;
}

constexpr int X = 64;   // where the panel puts its first toggle

TEST(Toggle, StateSelectsLightLeverAndLabel) {
    struct Case {
        int state;
        Rgb upper, lower;
        bool leverUp, label0Lit, label1Lit;
    } cases[] = {
        {0, AMBER, UNLIT, true, true, false},
        {1, UNLIT, AMBER, false, false, true},
        {2, UNLIT, UNLIT, false, false, false},
        {-1, UNLIT, UNLIT, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        Canvas c(200, 160);
        fww::toggle(c.cr, X, 0, k.state, 1, "POWER AMP", ONOFF, "MA board", true);
        EXPECT_TRUE(near(c.at(X + 13, 61), k.upper));
        EXPECT_TRUE(near(c.at(X + 13, 115), k.lower));
        // The lever's tip ball is light grey; the dark body shows where it is not.
        const Rgb up = c.at(X, 57), down = c.at(X, 119);
        EXPECT_EQ(up.g > 150, k.leverUp);
        EXPECT_EQ(down.g > 150, !k.leverUp);
        // Labels start at x + 24; 0 on baseline 66, 1 on baseline 120.
        EXPECT_EQ(hasAmber(c, X + 24, 55, X + 60, 67), k.label0Lit);
        EXPECT_EQ(hasAmber(c, X + 24, 109, X + 60, 121), k.label1Lit);
        EXPECT_TRUE(hasInk(c, X + 24, 55, X + 60, 67));
        EXPECT_TRUE(hasInk(c, X + 24, 109, X + 60, 121));
    }
}

TEST(Toggle, BodyNutAndBushing) {
    Canvas c(200, 160);
    fww::toggle(c.cr, X, 0, 1, 1, nullptr, ONOFF, nullptr, true);
    // Body gradient runs from 0.17 grey at y 52 to about 0.08 at 124.
    const Rgb top = c.at(X - 10, 54), bottom = c.at(X - 10, 122);
    EXPECT_NEAR(top.r, 0.17 * 255, 6);
    EXPECT_NEAR(bottom.r, 0.08 * 255, 6);
    EXPECT_TRUE(near(c.at(X - 30, 88), {0, 0, 0}, 0)) << "nothing left of the body";
    EXPECT_TRUE(near(c.at(X - 4, 84), {27, 28, 31}, 2)) << "bushing hole";
    // The nut's left flank is light (gradient from the upper left), its lower right darker.
    EXPECT_GT(c.at(X - 10, 84).r, c.at(X + 9, 94).r);
}

TEST(Toggle, TitleAndCaptionAreOptional) {
    for (bool with : {true, false}) {
        SCOPED_TRACE(with);
        Canvas c(200, 160);
        fww::toggle(c.cr, X, 0, 0, 1, with ? "POWER AMP" : nullptr, ONOFF, with ? "MA board" : nullptr, true);
        EXPECT_EQ(hasInk(c, 0, 20, 199, 44), with) << "title, baseline 40";
        EXPECT_EQ(hasInk(c, 0, 132, 199, 148), with) << "caption, baseline 144";
        EXPECT_TRUE(near(c.at(X + 13, 61), AMBER)) << "everything else stays";
    }
}

TEST(Toggle, TitleIsCentredOnTheBody) {
    Canvas c(300, 160);
    fww::toggle(c.cr, 150, 0, 0, 1, "POWER AMP", ONOFF, nullptr, true);
    int l, r;
    c.inkSpan(20, 44, {0, 0, 0}, l, r);
    ASSERT_GE(l, 0);
    EXPECT_NEAR((l + r + 1) / 2.0, 150.0, 1.0);
}

TEST(Toggle, FrameTopAndLightsFlag) {
    Canvas c(200, 200);
    fww::toggle(c.cr, X, 30, 0, 1, nullptr, ONOFF, nullptr, true);
    EXPECT_TRUE(near(c.at(X + 13, 91), AMBER)) << "y shifts the whole switch";
    Canvas d(200, 160);
    fww::toggle(d.cr, X, 0, 0, 1, nullptr, ONOFF, nullptr, false);
    const Rgb p = d.at(X + 13, 61);
    EXPECT_FALSE(near(p, AMBER, 40));
    EXPECT_LT(p.r, 60) << "body shows where the light would be";
}

TEST(Text, AlignmentPutsTheInkNotTheOrigin) {
    // At this size the side bearings are several pixels wide, so an alignment that
    // ignores them misses by more than the tolerance; "J" reaches left of its origin.
    for (const char* s : {"Hello", "Jq", "1250"}) {
        for (int align : {0, 1, 2}) {
            SCOPED_TRACE(std::string(s) + " align " + std::to_string(align));
            Canvas c(300, 60, 1.0);
            cairo_set_source_rgb(c.cr, 0, 0, 0);
            fww::text(c.cr, s, 150, 42, 40, align == 1, align);
            int l, r;
            c.inkSpan(0, 59, {255, 255, 255}, l, r);
            ASSERT_GE(l, 0);
            const double inkL = l, inkR = r + 1.0;   // pixel edges
            const double got = align == 0 ? inkL : align == 1 ? (inkL + inkR) / 2 : inkR;
            EXPECT_NEAR(got, 150.0, 1.0);
        }
    }
}

TEST(Text, DrawsInTheCallersColourOnTheBaseline) {
    Canvas c(200, 60);
    cairo_set_source_rgb(c.cr, 1.0, 0.0, 0.0);
    fww::text(c.cr, "HHHH", 20, 40, 20, true, 0);
    bool red = false, below = false, above = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const Rgb p = c.at(x, y);
            if (p.r + p.g + p.b == 0) continue;
            EXPECT_EQ(p.g, 0);
            EXPECT_EQ(p.b, 0);
            red = red || p.r == 255;
            below = below || y > 40;
            above = above || y < 40 - 20;
        }
    EXPECT_TRUE(red);
    EXPECT_FALSE(below) << "capitals sit on the baseline";
    EXPECT_FALSE(above) << "and stay within the font size";
}

}   // namespace
