// Pointer input on the open editor, end to end: xdotool moves the real pointer over
// the plug-in's child window, the host timer pumps the plug-in's X events, and the
// host sees the result as parameter values and as gesture/value events at its flush.
#include <gtest/gtest.h>

#include "editor_fixture.h"

using namespace ed;

namespace {

struct Input : OpenEditor {
    void SetUp() override {
        OpenEditor::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tickFor(*in, 100);
    }
};

// Output events of one flush as compact text: "+1" begin, "-1" end, "1=8" value.
std::vector<std::string> brief(const std::vector<clh::OutEvent>& ev) {
    std::vector<std::string> out;
    for (const auto& e : ev) {
        char b[64];
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) std::snprintf(b, sizeof b, "+%u", e.id);
        else if (e.type == CLAP_EVENT_PARAM_GESTURE_END) std::snprintf(b, sizeof b, "-%u", e.id);
        else std::snprintf(b, sizeof b, "%u=%g", e.id, e.value);
        out.push_back(b);
    }
    return out;
}

}   // namespace

TEST_F(Input, VolumeDragOfHundredPixelsIsOneGesture) {
    hostSet(*in, 1, 2.0);
    // The host's own change is no news to the host.
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::StateMarkDirty), 0u);
    const int x = px(326), y = px(122.3) + 25;   // low on the knob, room to go up
    xdo(at(x, y) + " mousedown 1 " + at(x, y - 30) + " " + at(x, y - 70) + " " + at(x, y - 100) +
        " mouseup 1");
    ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, 1) == 8.0; }));
    tickFor(*in, 100);   // the release
    const auto ev = clh::params_flush(*in, {});
    const auto b = brief(ev);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b.front(), "+1");
    EXPECT_EQ(b.back(), "-1");
    EXPECT_EQ(b[b.size() - 2], "1=8");   // 100 px = 150 photo px = 6.0 dial units
    for (size_t i = 1; i + 1 < b.size(); ++i) EXPECT_EQ(b[i].rfind("1=", 0), 0u) << b[i];
    EXPECT_EQ(ev[1].size, 56u);
    EXPECT_EQ(ev[0].size, 20u);
    // The flush drained the queue: a second one finds nothing.
    EXPECT_TRUE(clh::params_flush(*in, {}).empty());
    EXPECT_GE(clh::count_calls(in->host, clh::CallKind::ParamsRequestFlush), 1u);
    // The state changed at the user's hand: the host hears it at once, not only at a
    // flush that some hosts serve only while the transport runs.
    EXPECT_GE(clh::count_calls(in->host, clh::CallKind::StateMarkDirty), 1u);
}

TEST_F(Input, DoubleClickResetsKnobsToTheirDefaults) {
    struct Case {
        int x, y;
        clap_id id;
        double before, def;
    } cases[] = {
        {px(456.7), px(119.3), 2, 7.0, 5.0},    // treble
        {px(982.4), px(119.8), 5, -3.0, 0.0},   // EQ 60 Hz: flat
        {960, ly(72), 12, 800.0, 100.0},        // INPUT: 100 mV
        {1100, ly(72), 14, -12.0, 0.0},         // OUTPUT: 0 dB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "param " << c.id);
        hostSet(*in, c.id, c.before);
        xdo(at(c.x, c.y) + " click --repeat 2 --delay 100 1 " + at(1270, 1010));
        ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, c.id) == c.def; }));
        const auto b = brief(clh::params_flush(*in, {}));
        // The first click opens and closes a gesture; the second writes the default
        // as a self-contained begin, value, end.
        ASSERT_EQ(b.size(), 5u);
        EXPECT_EQ(b[1], "-" + std::to_string(c.id));
        char v[64];
        std::snprintf(v, sizeof v, "%u=%g", c.id, c.def);
        EXPECT_EQ(b[3], v);
    }
}

TEST_F(Input, WheelOverOutputMovesOneDecibel) {
    xdo(at(1100, ly(72)) + " click 4");
    ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, 14) == 1.0; }));
    EXPECT_EQ(brief(clh::params_flush(*in, {})), (std::vector<std::string>{"+14", "14=1", "-14"}));
    xdo("click 5 click 5");
    ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, 14) == -1.0; }));
}

TEST_F(Input, SwitchesJacksAndReferenceLine) {
    struct Case {
        int x, y;
        clap_id id;
        double before, after;
    } cases[] = {
        {76, ly(60), 11, 0, 1},        // power amp toggles on
        {76, ly(130), 11, 1, 0},       // and off, anywhere in its zone
        {198, ly(40), 13, 0, 1},       // speaker
        {330, ly(50), 10, 1, 0},       // pot taper, upper half: towards "Log 15 %"
        {330, ly(120), 10, 1, 2},      // lower half: towards "Linear"
        {px(217), px(120), 0, 0, 1},   // LOW jack
        {px(136), px(120), 0, 1, 0},   // HIGH jack
        {960, ly(145), 15, 1, 0},      // reference line while fixed at 0 dBFS: back to auto
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "click at " << c.x << "," << c.y << " param " << c.id);
        hostSet(*in, c.id, c.before);
        tickFor(*in, 70);
        xdo(at(c.x, c.y) + " click 1");
        ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, c.id) == c.after; }));
        const auto ev = clh::params_flush(*in, {});
        ASSERT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
        EXPECT_EQ(ev[1].type, CLAP_EVENT_PARAM_VALUE);
        EXPECT_EQ(ev[1].id, c.id);
        EXPECT_EQ(ev[1].value, c.after);
        EXPECT_EQ(ev[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    }
    // A click on the plot changes nothing.
    xdo(at(600, ly(350)) + " click 1");
    tickFor(*in, 200);
    EXPECT_TRUE(clh::params_flush(*in, {}).empty());
}
