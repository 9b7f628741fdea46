// The LV2 editor in a host that gives it no instance access: everything goes through
// ports. The host side here is this test: it loads the editor from the bundle's shared
// object, embeds it in a window of its own on a private Xvfb, calls idle every 33 ms,
// reports port values, and records the editor's port writes and touch gestures. The
// pointer is real X input from xdotool; the screen is read back with ImageMagick.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

#include "../editor/editor_fixture.h"
#include "lilv_host.h"
#include "lv2/ports.h"
#include "model/param_ids.h"

using namespace ed;

namespace {

constexpr int RING[3] = {224, 56, 42};        // selected input jack
constexpr int CURVE[3] = {77, 163, 255};      // current-setting response curve
constexpr int METER_RED[3] = {255, 59, 42};   // meter bar driven into clipping

// What the editor asked of its host, in order.
struct Call {
    enum Kind { Write, TouchOn, TouchOff, Resize } kind;
    uint32_t port;
    float value;
};

struct UiHost : Editor {
    void* so = nullptr;
    const LV2UI_Descriptor* desc = nullptr;
    LV2UI_Handle ui = nullptr;
    Window parent = 0, widget = 0;
    std::vector<Call> calls;
    lh::UridMap urid;
    float rate = 44100.0f;
    std::vector<LV2_Options_Option> options;
    LV2UI_Resize resizeFeature{
        this, [](LV2UI_Feature_Handle h, int w, int hh) {
            static_cast<UiHost*>(h)->calls.push_back({Call::Resize, uint32_t(w), float(hh)});
            return 0;
        }};
    LV2UI_Touch touchFeature{
        this, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
            static_cast<UiHost*>(h)->calls.push_back({grabbed ? Call::TouchOn : Call::TouchOff, port, 0.0f});
        }};

    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buf) {
        ASSERT_EQ(format, 0u);
        ASSERT_EQ(size, sizeof(float));
        static_cast<UiHost*>(c)->calls.push_back({Call::Write, port, *static_cast<const float*>(buf)});
    }

    void SetUp() override {
        Editor::SetUp();
        if (IsSkipped()) return;
        // Kept mapped, as in most hosts (see lilv_host.h).
        so = dlopen(K70_LV2_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_TRUE(so) << dlerror();
        auto get = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(so, "lv2ui_descriptor"));
        ASSERT_TRUE(get);
        desc = get(0);
        ASSERT_TRUE(desc);
        ASSERT_STREQ(desc->URI, k70lv2::URI_UI_STEREO);

        parent = dawWindow();
        options = {{LV2_OPTIONS_INSTANCE, 0, urid(LV2_PARAMETERS__sampleRate), sizeof(float),
                    urid(LV2_ATOM__Float), &rate},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(parent))};
        LV2_Feature resizeF{LV2_UI__resize, &resizeFeature};
        LV2_Feature touchF{LV2_UI__touch, &touchFeature};
        LV2_Feature mapF{LV2_URID__map, &urid.map};
        LV2_Feature optF{LV2_OPTIONS__options, options.data()};
        LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
        const LV2_Feature* features[] = {&parentF, &resizeF, &touchF, &mapF, &optF, &idleF, nullptr};
        LV2UI_Widget w = nullptr;
        ui = desc->instantiate(desc, k70lv2::URI_STEREO, "", write, this, &w, features);
        ASSERT_TRUE(ui);
        widget = Window(reinterpret_cast<uintptr_t>(w));
        // A host reports every control port once.
        for (uint32_t i = 0; i < k70::N_PARAMS; ++i) {
            float v = float(defaultOf(i));
            desc->port_event(ui, i, sizeof v, 0, &v);
        }
    }
    void TearDown() override {
        if (ui) desc->cleanup(ui);
        ui = nullptr;
        if (so) dlclose(so);
        Editor::TearDown();
    }

    static double defaultOf(uint32_t id) {
        static const double D[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
        return D[id];
    }
    void portEvent(uint32_t port, float v) { desc->port_event(ui, port, sizeof v, 0, &v); }
    int idle() {
        auto iface = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
        return iface ? iface->idle(ui) : -1;
    }
    // Calls idle every 33 ms until done() holds or timeoutMs passes.
    bool idleUntil(const std::function<bool()>& done, int timeoutMs = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            EXPECT_EQ(idle(), 0);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }
    Shot screen() { return grab(0, 0, W, H); }
    std::vector<Call> writesTo(uint32_t port) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.port == port && c.kind != Call::Resize) out.push_back(c);
        return out;
    }
};

int ringAt(const Shot& s, double cx) {
    const int x = px(cx), y = px(120), r = px(30) + 3;
    return s.count(x - r, y - r, x + r, y + r, RING[0], RING[1], RING[2], 16);
}

TEST_F(UiHost, EmbedsTheEditorAndAsksForItsSize) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].kind, Call::Resize);
    EXPECT_EQ(calls[0].port, 1200u);
    EXPECT_EQ(calls[0].value, 601.0f);
    // The widget is a child of the host's window, of that size.
    const auto kids = children(parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], widget);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, widget, &a));
    EXPECT_EQ(a.width, 1200);
    EXPECT_EQ(a.height, 601);
    // Embedding hosts read the natural size and the limits from the normal hints.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(host, widget, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PBaseSize);
    EXPECT_EQ(hints.base_width, 1200);
    EXPECT_EQ(hints.base_height, 601);
    EXPECT_EQ(hints.min_width, 600);
    EXPECT_EQ(hints.max_width, 2600);

    Shot s;
    ASSERT_TRUE(idleUntil([&] {
        s = screen();
        return s.ok() && s.count(0, ly(150), W - 1, H - 1, CURVE[0], CURVE[1], CURVE[2], 10) > 300;
    }));
    EXPECT_GT(ringAt(s, 136), 40);   // HIGH, the default jack
    const auto strip = s.at(1190, ly(140));
    EXPECT_EQ(strip.r, 25);
    EXPECT_EQ(strip.g, 27);
    EXPECT_EQ(strip.b, 31);
}

TEST_F(UiHost, FollowsPortValuesAndOutputPorts) {
    ASSERT_TRUE(idleUntil([&] { return ringAt(screen(), 136) > 40; }));
    portEvent(k70::P_JACK, 1.0f);
    ASSERT_TRUE(idleUntil([&] { return ringAt(screen(), 217) > 40; }));

    // The power-amp meter, from the output port alone.
    portEvent(k70::P_POWER_AMP, 1.0f);
    portEvent(k70lv2::PORT_AMP_PEAK, 60.0f);
    const int bx = 446, by = ly(62);
    EXPECT_TRUE(idleUntil([&] {
        return screen().count(bx, by, bx + 2, by + 2, METER_RED[0], METER_RED[1], METER_RED[2], 6) == 9;
    }));
    // A host reporting values is not the editor changing them.
    EXPECT_TRUE(writesTo(k70::P_JACK).empty());
}

TEST_F(UiHost, KnobDragWritesThePortInsideATouchGesture) {
    ASSERT_TRUE(idleUntil([&] { return ringAt(screen(), 136) > 40; }));
    portEvent(k70::P_VOLUME, 2.0f);
    idleUntil([] { return false; }, 100);
    // Volume knob centre; 60 pixels up at 0.06 dial units per pixel: 2 -> 5.6.
    const int cx = px(326), cy = int(122.3 * S);
    xdo(at(cx, cy) + " mousedown 1");
    idleUntil([] { return false; }, 150);
    for (int dy = 15; dy <= 60; dy += 15) {
        xdo(at(cx, cy - dy));
        idleUntil([] { return false; }, 70);
    }
    xdo("mouseup 1");
    ASSERT_TRUE(idleUntil([&] {
        const auto w = writesTo(k70::P_VOLUME);
        return !w.empty() && w.back().kind == Call::TouchOff;
    }));
    const auto w = writesTo(k70::P_VOLUME);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.front().kind, Call::TouchOn);
    EXPECT_EQ(w.back().kind, Call::TouchOff);
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        EXPECT_EQ(w[i].kind, Call::Write);
        if (i > 1) {
            EXPECT_GE(w[i].value, w[i - 1].value);   // an upward drag only turns it up
        }
    }
    EXPECT_FLOAT_EQ(w[w.size() - 2].value, 5.6f);
    // No other port was written.
    for (const Call& c : calls) EXPECT_TRUE(c.kind == Call::Resize || c.port == k70::P_VOLUME) << c.port;
}

TEST_F(UiHost, ClosingInTheMiddleOfADragEndsTheGesture) {
    ASSERT_TRUE(idleUntil([&] { return ringAt(screen(), 136) > 40; }));
    const int cx = px(722), cy = int(119.3 * S);   // bass
    xdo(at(cx, cy) + " mousedown 1");
    idleUntil([] { return false; }, 100);
    xdo(at(cx, cy - 30));
    ASSERT_TRUE(idleUntil([&] { return writesTo(k70::P_BASS).size() >= 2; }));
    desc->cleanup(ui);
    ui = nullptr;
    xdo("mouseup 1");
    const auto w = writesTo(k70::P_BASS);
    EXPECT_EQ(w.front().kind, Call::TouchOn);
    EXPECT_EQ(w.back().kind, Call::TouchOff);
    EXPECT_TRUE(children(parent).empty());   // the editor's window is gone
}

// Without instance access "measure again" is a pulse on the reset port.
TEST_F(UiHost, MeasureAgainPulsesTheResetPort) {
    ASSERT_TRUE(idleUntil([&] { return ringAt(screen(), 136) > 40; }));
    portEvent(k70lv2::PORT_INPUT_PEAK, -6.0f);
    idleUntil([] { return false; }, 100);
    xdo(at(960, ly(145)) + " click 1");   // the input-reference line under the INPUT knob
    ASSERT_TRUE(idleUntil([&] { return writesTo(k70lv2::PORT_RESET_REF).size() >= 2; }));
    const auto w = writesTo(k70lv2::PORT_RESET_REF);
    EXPECT_EQ(w[0].value, 1.0f);
    EXPECT_EQ(w[1].value, 0.0f);
    EXPECT_EQ(w.size(), 2u);
}

TEST_F(UiHost, HostResizesKeepTheAspectRatio) {
    auto rs = static_cast<const LV2UI_Resize*>(desc->extension_data(LV2_UI__resize));
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->ui_resize(ui, 1800, 1000), 0);
    XWindowAttributes a{};
    XSync(host, False);
    ASSERT_TRUE(XGetWindowAttributes(host, widget, &a));
    EXPECT_EQ(a.width, 1800);
    EXPECT_EQ(a.height, 902);
    // A host that resizes the window itself (as embedding toolkits do) is followed.
    XResizeWindow(host, widget, 900, 900);
    XSync(host, False);
    EXPECT_TRUE(idleUntil([&] {
        XWindowAttributes b{};
        XGetWindowAttributes(host, widget, &b);
        return b.width == 900 && b.height == 451;
    }));
}

}   // namespace
