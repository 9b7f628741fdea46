// What the editor puts on the screen, read back from the X server at known pixels:
// the selection ring on the input jack, a knob pointer's angle, the response curve and
// the power-amp meter. Setting K70_EDITOR_PNG=<file> saves the default editor picture.
#include <gtest/gtest.h>

#include "editor_fixture.h"

using namespace ed;

namespace {

constexpr int RING[3] = {224, 56, 42};     // selected input jack
constexpr int CURVE[3] = {77, 163, 255};   // current-setting response curve

struct Panel : OpenEditor {
    // Ticks and grabs the editor until check(shot) holds (or 8 s pass).
    bool screenUntil(const std::function<bool(const Shot&)>& check, Shot* last = nullptr) {
        Shot s;
        const bool ok = tickUntil(*in, [&] {
            s = grab(0, 0, W, H);
            return s.ok() && check(s);
        });
        if (last) *last = s;
        return ok;
    }
    // Ring pixels in a box around a jack centre (photo units).
    static int ringAt(const Shot& s, double cx) {
        const int x = px(cx), y = px(120), r = px(30) + 3;
        return s.count(x - r, y - r, x + r, y + r, RING[0], RING[1], RING[2], 16);
    }
    static int curvePixels(const Shot& s) {
        return s.count(0, ly(150), W - 1, H - 1, CURVE[0], CURVE[1], CURVE[2], 10);
    }
};

// Brightness of the darkest pixel of a 3 x 3 patch.
double lum(const Shot& s, int x, int y) {
    double m = 255;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const auto p = s.at(x + dx, y + dy);
            m = std::min(m, (p.r + p.g + p.b) / 3.0);
        }
    return m;
}

}   // namespace

TEST_F(Panel, DefaultEditorShowsPhotoRingAndCurve) {
    Shot s;
    // The curve appears once the rate-limited computation has run.
    ASSERT_TRUE(screenUntil([](const Shot& t) { return curvePixels(t) > 300; }, &s));
    EXPECT_GT(ringAt(s, 136), 40);   // HIGH is the default jack
    EXPECT_EQ(ringAt(s, 217), 0);
    // The control strip's background in the lower area, next to the version text.
    const auto strip = s.at(1190, ly(140));
    EXPECT_EQ(strip.r, 25);
    EXPECT_EQ(strip.g, 27);
    EXPECT_EQ(strip.b, 31);
    if (const char* png = std::getenv("K70_EDITOR_PNG")) grab(0, 0, W, H, png);
}

TEST_F(Panel, RingFollowsTheSelectedJack) {
    ASSERT_TRUE(screenUntil([](const Shot& t) { return ringAt(t, 136) > 40; }));
    hostSet(*in, 0, 1.0);   // LOW
    Shot s;
    ASSERT_TRUE(screenUntil([](const Shot& t) { return ringAt(t, 217) > 40; }, &s));
    EXPECT_EQ(ringAt(s, 136), 0);
}

TEST_F(Panel, KnobPointerTurnsWithItsValue) {
    // Volume knob centre and a point halfway along the pointer, left (value 2, -90
    // degrees) and right (value 8, +90 degrees).
    const int cx = px(326), cy = int(122.3 * S), d = px(0.5 * 32.5);
    hostSet(*in, 1, 2.0);
    Shot before, after;
    ASSERT_TRUE(screenUntil([&](const Shot& t) { return lum(t, cx - d, cy) < 40; }, &before))
        << "brightness left of the centre " << lum(before, cx - d, cy) << ", right "
        << lum(before, cx + d, cy);
    EXPECT_GT(lum(before, cx + d, cy), 90);   // the silver cap where the pointer will go
    hostSet(*in, 1, 8.0);
    ASSERT_TRUE(screenUntil([&](const Shot& t) { return lum(t, cx + d, cy) < 40; }, &after))
        << "brightness right of the centre " << lum(after, cx + d, cy);
    EXPECT_GT(lum(after, cx - d, cy), 90);   // the old pointer is gone
    EXPECT_GT(lum(after, cx, cy - d), 90);   // nothing points up either
}

TEST_F(Panel, MeterShowsThePowerAmpPeak) {
    // The meter bar spans x 441..759 of the lower area at y 51..73; it grows from the
    // left, so its first pixels show the colour of any reading.
    const int bx = 446, by = ly(62);
    struct Case {
        double volume;
        int r, g, b;
    } cases[] = {
        {10.0, 255, 59, 42},   // driven into clipping: red
        {0.5, 62, 194, 90},    // far below the limit: green
    };
    hostSet(*in, 11, 1.0);   // power amp on
    std::vector<float> l(256), r(256), ol(256), orr(256);
    uint64_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume);
        hostSet(*in, 1, c.volume);
        Shot s;
        const bool ok = tickUntil(
            *in,
            [&] {
                for (int b = 0; b < 12; ++b) {   // ~64 ms of loud bass per tick
                    for (size_t i = 0; i < l.size(); ++i, ++n)
                        l[i] = r[i] = float(0.9 * std::sin(2 * M_PI * 82.4 * double(n) / 48000.0));
                    const float* ins[2] = {l.data(), r.data()};
                    float* outs[2] = {ol.data(), orr.data()};
                    clh::process_f32(*in, ins, 2, outs, 2, 256);
                }
                s = grab(0, 0, W, H);
                return s.ok() && s.count(bx, by, bx + 2, by + 2, c.r, c.g, c.b, 6) == 9;
            },
            // Each tick grabs the screen: on a busy machine a tick takes most of a
            // second, and the falling meter needs several to pass from red to green.
            30000);
        EXPECT_TRUE(ok) << "bar pixel " << s.at(bx, by).r << "," << s.at(bx, by).g << "," << s.at(bx, by).b;
    }
}
