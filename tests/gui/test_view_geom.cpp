// Panel geometry and the dial mapping: hit-testing window points, reading knob positions
// and writing quantised parameter values through fake callbacks.
#include <gtest/gtest.h>

#include <functional>

#include "gui/view.h"
#include "test_view_fake.h"

using ygui::Gui;

namespace {

// At width 1800 the photo scale is exactly 1 and the lower-area scale 1.5, so every
// boundary below is exactly representable: window y = 227 + 1.5 * lower-area y.
double lowerY(double ly) { return 227.0 + 1.5 * ly; }

}   // namespace

TEST(ViewGeom, DefaultSizeFrames) {
    // 1200 wide: s = 2/3, u = 1, the lower area starts at 151.33 and ends at 601.33.
    Gui g;
    g.width = 1200;
    // The volume knob's centre, and the INPUT / OUTPUT knobs in the lower area.
    EXPECT_EQ(g.hitKnob(326.0 * 2 / 3, 122.3 * 2 / 3), 0);
    EXPECT_EQ(g.hitKnob(960, 151.34 + 72), 9);
    EXPECT_EQ(g.hitKnob(1100, 151.34 + 72), 10);
    // 31 units from the INPUT centre hits, 33 does not (hit radius 32).
    EXPECT_EQ(g.hitKnob(960 + 31, 151.34 + 72), 9);
    EXPECT_EQ(g.hitKnob(960 + 33, 151.34 + 72), -1);
    // In the photo band the lower-area y is negative: nothing of the lower area hits.
    int half = 7;
    EXPECT_EQ(g.hitSwitch(60, 100, half), -1);
    EXPECT_EQ(half, -1);
    EXPECT_EQ(g.hitKnob(960, 72), -1);
}

TEST(ViewGeom, WindowRatioAndLogarithmicScales) {
    // The window is 1800 : 902: the 1800 x 227 photo above the 1200 x 450 lower area at
    // the photo's scale.
    EXPECT_EQ(ygui::ASPECT_W, 1800.0);
    EXPECT_EQ(ygui::ASPECT_H, 902.0);
    // ln 1000 spans the plot's 20 Hz .. 20 kHz; the INPUT dial is logarithmic over
    // 1 .. 5000 mV, so the default 100 mV sits at 10 ln 100 / ln 5000.
    EXPECT_EQ(ygui::PLOT_LN_SPAN, 6.907755278982137);
    EXPECT_NEAR(10 * ygui::inputDial(100), 5.406910566064481, 1e-15);
    EXPECT_EQ(ygui::inputDial(5000), 1.0);
    EXPECT_EQ(ygui::inputDial(0.2), 0.0);
}

TEST(ViewGeom, HitKnobCirclesAreThirtyPercentLarger) {
    Gui g;
    g.width = 1800;
    for (int k = 0; k < ygui::N_PHOTO_KNOBS; ++k) {
        const ygui::KnobGeom& kg = ygui::YKG[k];
        SCOPED_TRACE(kg.id);
        EXPECT_EQ(g.hitKnob(kg.cx, kg.cy), k);
        EXPECT_EQ(g.hitKnob(kg.cx, kg.cy - 1.29 * kg.r), k);
        EXPECT_EQ(g.hitKnob(kg.cx, kg.cy - 1.31 * kg.r), -1);
    }
    // Exactly 1.3 r (42.25 photo units) right of the volume knob still hits.
    EXPECT_EQ(g.hitKnob(326.0 + 42.25, 122.3), 0);
    EXPECT_EQ(g.hitKnob(326.0 + 42.26, 122.3), -1);
}

TEST(ViewGeom, HitSwitchZonesAndHalves) {
    Gui g;
    g.width = 1800;
    struct Case {
        double lx, ly;
        int param, half;
    } cases[] = {
        {32, 26, 11, 0},    {120, 148, 11, 1},   {31.9, 100, -1, -1}, {120.1, 100, -1, -1},
        {154, 87.9, 13, 0}, {154, 88, 13, 1},    {242, 60, 13, 0},    {274, 100, 10, 1},
        {394, 30, 10, 0},   {394.1, 30, -1, -1}, {200, 25.9, -1, -1}, {200, 148.1, -1, -1},
        {140, 100, -1, -1},   // between two zones
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lx << "," << c.ly);
        int half = 7;
        EXPECT_EQ(g.hitSwitch(1.5 * c.lx, lowerY(c.ly), half), c.param);
        EXPECT_EQ(half, c.half);
    }
}

TEST(ViewGeom, KnobValReadsDialPositions) {
    Gui g;
    FakePlugin f;
    f.attach(g);
    struct Case {
        int k, id;
        double value, pos;
    } cases[] = {
        {0, 1, 7.0, 7.0},
        {3, 4, 0.0, 0.0},
        {4, 5, -2.0, 3.0},
        {8, 9, 5.0, 10.0},
        {9, 12, 100.0, 5.406910566064481},
        {9, 12, 0.5, 0.0},
        {9, 12, 5000.0, 10.0},
        {9, 12, 9000.0, 10.0},
        {10, 14, 0.0, 6.0},
        {10, 14, -36.0, 0.0},
        {10, 14, 24.0, 10.0},
    };
    for (const Case& c : cases) {
        f.p[c.id] = c.value;
        EXPECT_NEAR(g.knobVal(c.k), c.pos, 1e-12) << "knob " << c.k << " value " << c.value;
    }
}

TEST(ViewGeom, SetKnobClampsAndQuantises) {
    struct Case {
        int k;
        double pos;
        int id;
        double value;
    } cases[] = {
        {0, 12, 1, 10},    {0, -3, 1, 0},
        {0, 5.04, 1, 5.0}, {0, 5.05, 1, 5.1},
        {3, 7.26, 4, 7.3}, {4, 10, 5, 5},
        {4, 0, 5, -5},     {6, 5, 7, 0},
        {8, 7.26, 9, 2.3}, {9, 5.406910566064481, 12, 100},
        {9, 0, 12, 1},     {9, 10, 12, 5000},
        {9, 20, 12, 5000}, {10, 6, 14, 0},
        {10, 6.04, 14, 0}, {10, 6.05, 14, 0.5},
        {10, 0, 14, -36},  {10, 10, 14, 24},
        {10, -1, 14, -36},
    };
    for (const Case& c : cases) {
        Gui g;
        FakePlugin f;
        f.attach(g);
        g.setKnob(c.k, c.pos);
        ASSERT_EQ(f.writes.size(), 1u) << "knob " << c.k;
        EXPECT_EQ(f.writes[0].first, c.id);
        EXPECT_NEAR(f.writes[0].second, c.value, 1e-12) << "knob " << c.k << " pos " << c.pos;
    }
}

TEST(ViewGeom, MoveSwitchStepsAndToggles) {
    struct Case {
        int param, dir;
        double before, after;
    } cases[] = {
        {10, +1, 2, 2}, {10, -1, 0, 0},  {10, 0, 0, 1},    {10, 0, 1, 2},
        {10, 0, 2, 2},  {10, -1, 2, 1},  {10, +1, 0.6, 2},   // 0.6 reads as "Log 10 %"
        {11, 0, 0, 1},  {11, 0, 1, 0},   {11, -1, 0, 1},   {11, -1, 1, 1},
        {11, +1, 1, 0}, {13, 0, 0.5, 1}, {13, +1, 0, 0},
    };
    for (const Case& c : cases) {
        Gui g;
        FakePlugin f;
        f.attach(g);
        f.p[c.param] = c.before;
        g.moveSwitch(c.param, c.dir);
        ASSERT_EQ(f.writes.size(), 1u);
        EXPECT_EQ(f.writes[0].first, c.param);
        EXPECT_EQ(f.writes[0].second, c.after)
            << "param " << c.param << " dir " << c.dir << " from " << c.before;
    }
}

TEST(ViewGeom, MissingWriterIsAProgrammingError) {
    Gui g;
    EXPECT_THROW(g.setKnob(0, 5), std::bad_function_call);
    EXPECT_THROW(g.knobVal(0), std::bad_function_call);
}
