// The VST3 edition's editor in a host of the test's own: the view embedded in a window of
// the host on a private Xvfb, ticked by the host's run loop every 33 ms, played with real
// pointer input from xdotool; what the editor changes reaches the host's component
// handler as beginEdit / performEdit / endEdit.
#include <gtest/gtest.h>

#include <cstring>

#include "../editor/editor_fixture.h"
#include "model/param_ids.h"
#include "v3host/v3host.h"

using namespace ed;

namespace {

constexpr int CURVE[3] = {77, 163, 255};   // current-setting response curve

struct Vst3Editor : Editor {
    v3h::InstancePtr in;
    v3_plugin_view** view = nullptr;
    v3h::Frame frame;
    Window parent = 0;
    bool attached = false;
    std::unique_ptr<v3h::Block> block = std::make_unique<v3h::Block>();
    std::vector<float> buf[4];

    v3_plugin_view_cpp& vt() { return v3h::vt<v3_plugin_view_cpp>(view); }

    void SetUp() override {
        Editor::SetUp();
        if (IsSkipped()) return;
        std::string err;
        in = v3h::openInstance(K70_VST3_BUNDLE, &err);
        ASSERT_TRUE(in) << err;
        ASSERT_EQ(v3h::setup(*in, 48000, 256), V3_OK);
        ASSERT_EQ(v3h::activate(*in), V3_OK);
        for (int c = 0; c < 4; ++c) buf[c].assign(256, 0.0f);
        block->inCh[0] = buf[0].data(), block->inCh[1] = buf[1].data();
        block->outCh[0] = buf[2].data(), block->outCh[1] = buf[3].data();
        view = v3h::createView(*in);
        ASSERT_TRUE(view);
        ASSERT_EQ(vt().view.set_frame(view, frame.get()), V3_OK);
    }
    void TearDown() override {
        if (view) {
            if (attached) vt().view.removed(view);
            vt().view.set_frame(view, nullptr);
            v3h::release(view);
        }
        in.reset();
        Editor::TearDown();
    }

    void attach() {
        parent = dawWindow();
        ASSERT_EQ(vt().view.is_platform_type_supported(view, "X11EmbedWindowID"), V3_TRUE);
        ASSERT_EQ(vt().view.attached(view, reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"),
                  V3_OK);
        attached = true;
    }
    // The host's run loop: its timers fire every 33 ms, and audio blocks of `level` run
    // in between, until done() holds or timeoutMs passes.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 8000, float level = 0.0f) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            frame.fire();
            for (int k = 0; k < 6; ++k) {
                std::fill(buf[0].begin(), buf[0].end(), level);
                std::fill(buf[1].begin(), buf[1].end(), level);
                block->run(*in, 256, 2, 2);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }
    void runFor(int ms, float level = 0.0f) {
        runUntil([] { return false; }, ms, level);
    }
    // The edit calls (begin, perform, end) for one parameter.
    std::vector<v3h::HandlerCall> callsFor(uint32_t id) const {
        std::vector<v3h::HandlerCall> out;
        for (const auto& c : in->handler.calls)
            if (c.kind <= v3h::HandlerCall::End && c.id == id) out.push_back(c);
        return out;
    }
    // The marks of a modified project, each of them setDirty(true).
    size_t dirtyMarks() const {
        for (const auto& c : in->handler.calls) {
            if (c.kind == v3h::HandlerCall::Dirty) {
                EXPECT_EQ(c.value, 1.0);
            }
        }
        return in->handler.count(v3h::HandlerCall::Dirty);
    }
    double plainOf(uint32_t id, double n) { return v3h::toPlain(*in, id, n); }
    std::string state() {
        std::string s;
        EXPECT_TRUE(v3h::getState(*in, &s));
        return s;
    }
};

TEST_F(Vst3Editor, OpensInTheHostsWindowAndTicksFromItsRunLoop) {
    v3_view_rect r{};
    ASSERT_EQ(vt().view.get_size(view, &r), V3_OK);
    EXPECT_EQ(r.right - r.left, 1200);
    EXPECT_EQ(r.bottom - r.top, 601);
    attach();
    ASSERT_EQ(frame.timers.size(), 1u);
    EXPECT_EQ(frame.timers[0].ms, 33u);
    const auto kids = children(parent);
    ASSERT_EQ(kids.size(), 1u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, kids[0], &a));
    EXPECT_EQ(a.width, 1200);
    EXPECT_EQ(a.height, 601);
    // The ticks draw it: the response curve appears.
    EXPECT_TRUE(runUntil([&] {
        const Shot s = grab(0, 0, W, H);
        return s.ok() && s.count(0, ly(150), W - 1, H - 1, CURVE[0], CURVE[1], CURVE[2], 10) > 300;
    }));
    ASSERT_EQ(vt().view.removed(view), V3_OK);
    attached = false;
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(children(parent).empty());
}

TEST_F(Vst3Editor, KnobDragReachesTheHostAsAnEditGesture) {
    ASSERT_EQ(v3h::setNormalized(*in, k70::P_VOLUME, v3h::toNormalized(*in, k70::P_VOLUME, 2.0)), V3_OK);
    attach();
    runFor(300);
    // Volume knob centre; 60 pixels up at 0.06 dial units per pixel: 2 -> 5.6.
    const int cx = px(326), cy = int(122.3 * S);
    xdo(at(cx, cy) + " mousedown 1");
    runFor(150);
    for (int dy = 15; dy <= 60; dy += 15) {
        xdo(at(cx, cy - dy));
        runFor(70);
    }
    xdo("mouseup 1");
    ASSERT_TRUE(runUntil([&] {
        const auto c = callsFor(k70::P_VOLUME);
        return !c.empty() && c.back().kind == v3h::HandlerCall::End;
    }));
    const auto c = callsFor(k70::P_VOLUME);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c.front().kind, v3h::HandlerCall::Begin);
    EXPECT_EQ(c.back().kind, v3h::HandlerCall::End);
    for (size_t i = 1; i + 1 < c.size(); ++i) {
        EXPECT_EQ(c[i].kind, v3h::HandlerCall::Perform);
        if (i > 1) {
            EXPECT_GE(c[i].value, c[i - 1].value);   // an upward drag only turns it up
        }
    }
    EXPECT_DOUBLE_EQ(plainOf(k70::P_VOLUME, c[c.size() - 2].value), 5.6);
    EXPECT_EQ(c.size() + dirtyMarks(), in->handler.calls.size()) << "no other parameter, no restart";
    // The change marks the project modified at once, whether or not the host processes.
    EXPECT_GE(dirtyMarks(), 1u);
    EXPECT_EQ(v3h::getNormalized(*in, k70::P_VOLUME), c[c.size() - 2].value);
}

TEST_F(Vst3Editor, ClosingInTheMiddleOfADragEndsTheGesture) {
    attach();
    runFor(300);
    const int cx = px(722), cy = int(119.3 * S);   // bass
    xdo(at(cx, cy) + " mousedown 1");
    runFor(100);
    xdo(at(cx, cy - 30));
    ASSERT_TRUE(runUntil([&] { return callsFor(k70::P_BASS).size() >= 2; }));
    ASSERT_EQ(vt().view.removed(view), V3_OK);
    attached = false;
    xdo("mouseup 1");
    const auto c = callsFor(k70::P_BASS);
    EXPECT_EQ(c.front().kind, v3h::HandlerCall::Begin);
    EXPECT_EQ(c.back().kind, v3h::HandlerCall::End);
    EXPECT_TRUE(children(parent).empty());
}

TEST_F(Vst3Editor, HostResizesKeepTheAspectRatio) {
    attach();
    v3_view_rect r{0, 0, 1800, 1000};
    ASSERT_EQ(vt().view.can_resize(view), V3_TRUE);
    ASSERT_EQ(vt().view.check_size_constraint(view, &r), V3_TRUE);
    EXPECT_EQ(r.right, 1800);
    EXPECT_EQ(r.bottom, 902);
    ASSERT_EQ(vt().view.on_size(view, &r), V3_OK);
    XSync(host, False);
    const auto kids = children(parent);
    ASSERT_EQ(kids.size(), 1u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, kids[0], &a));
    EXPECT_EQ(a.width, 1800);
    EXPECT_EQ(a.height, 902);
    v3_view_rect got{};
    ASSERT_EQ(vt().view.get_size(view, &got), V3_OK);
    EXPECT_EQ(got.right - got.left, 1800);
    EXPECT_EQ(got.bottom - got.top, 902);
    // Too small, and a height that does not fit the width.
    v3_view_rect small{10, 20, 110, 120};
    ASSERT_EQ(vt().view.check_size_constraint(view, &small), V3_TRUE);
    EXPECT_EQ(small.right - small.left, 600);
    EXPECT_EQ(small.bottom - small.top, 301);
    v3_view_rect wide{0, 0, 2000, 300};
    ASSERT_EQ(vt().view.check_size_constraint(view, &wide), V3_TRUE);
    EXPECT_EQ(wide.right, 600);
    EXPECT_EQ(wide.bottom, 301);
}

// "Measure again" under the INPUT knob restarts the audio side's measurement of the
// input peak: the quieter playing afterwards becomes the reference.
TEST_F(Vst3Editor, MeasureAgainRestartsTheAudioSidesInputMeasurement) {
    attach();
    runFor(300, 0.8f);
    EXPECT_NE(state().find("\n999=0.80000001192092896\n"), std::string::npos) << state();
    // Opening the editor and playing change nothing the project saves as the player's.
    EXPECT_EQ(dirtyMarks(), 0u);
    xdo(at(960, ly(145)) + " click 1");
    ASSERT_TRUE(runUntil([&] { return state().find("\n999=0.80000001192092896\n") == std::string::npos; },
                         8000, 0.25f));
    runFor(100, 0.25f);
    EXPECT_NE(state().find("\n999=0.25\n"), std::string::npos) << state();
    // The saved reference starts again: the project is modified.
    EXPECT_GE(dirtyMarks(), 1u);
}

}   // namespace
