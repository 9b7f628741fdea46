// The event pump against a real X server: a private Xvfb, a 1200 x 601 top-level window
// at the screen origin (no window manager, so window and screen coordinates agree),
// real pointer input from xdotool, and the callbacks the view makes in response.
#include "model/param_ids.h"
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/fwx.h"
#include "gui/view.h"
#include "test_view_fake.h"
#include "xvfb.h"

namespace {

constexpr double S = 2.0 / 3.0;       // photo scale at width 1200
constexpr double LOWER = 227.0 * S;   // top of the lower area

struct Pump : testing::Test {
    static Display* dpy;
    ygui::Gui g;
    FakePlugin f;
    Window win = 0;

    static void SetUpTestSuite() {
        const char* name = xvfb::display();
        if (!name) return;
        setenv("DISPLAY", name, 1);   // for xdotool
        dpy = XOpenDisplay(name);
        if (dpy) fwx::addDisplay(dpy);
    }
    static void TearDownTestSuite() {
        if (dpy) {
            fwx::removeDisplay(dpy);
            XCloseDisplay(dpy);
        }
        dpy = nullptr;
    }

    void SetUp() override {
        if (!dpy) GTEST_SKIP() << "no X server";
        if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
        const int scr = DefaultScreen(dpy);
        XSetWindowAttributes a{};
        a.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                       ExposureMask | StructureNotifyMask;
        win = XCreateWindow(dpy, RootWindow(dpy, scr), 0, 0, 1200, 601, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask, &a);
        XMapWindow(dpy, win);
        XEvent ev;
        XWindowEvent(dpy, win, StructureNotifyMask, &ev);   // MapNotify
        while (ev.type != MapNotify) XWindowEvent(dpy, win, StructureNotifyMask, &ev);

        f.attach(g);
        g.dpy = dpy;
        g.win = win;
        g.parent = RootWindow(dpy, scr);
        g.width = 1200;
        g.height = 601;
        g.surface = cairo_xlib_surface_create(dpy, win, DefaultVisual(dpy, scr), 1200, 601);
        pumpOnce();   // the first pump always draws
        EXPECT_FALSE(g.lastKey.empty());
    }
    void TearDown() override {
        if (!dpy) return;
        fwx::Guard trap;
        if (g.surface) cairo_surface_destroy(g.surface);
        g.surface = nullptr;
        if (g.win) XDestroyWindow(dpy, g.win);
        XSync(dpy, True);
    }

    void xdo(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }
    // One timer tick: the pump inside the X error trap, as the window host runs it.
    void pumpOnce() {
        fwx::Guard trap;
        g.pump();
    }
    // Pumps until done() holds or 3 s pass, as the host timer would.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            pumpOnce();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Pumps for a while, for checks that nothing happens.
    void pumpFor(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string at(double x, double y) {
        char b[64];
        std::snprintf(b, sizeof b, "mousemove --sync %d %d", static_cast<int>(x), static_cast<int>(y));
        return b;
    }
};

Display* Pump::dpy = nullptr;

}   // namespace

TEST_F(Pump, VolumeDragOfHundredPixelsAddsSix) {
    f.p[k70::P_VOLUME] = 2.0;
    const double x = 326 * S, y = 122.3 * S + 25;   // low on the knob, room to go up
    xdo(at(x, y) + " mousedown 1 " + at(x, y - 50) + " " + at(x, y - 100) + " mouseup 1");
    ASSERT_TRUE(pumpUntil([&] { return f.gestures.size() >= 2; }));
    pumpFor(50);
    ASSERT_FALSE(f.writes.empty());
    EXPECT_NEAR(f.writes.back().second, 8.0, 1e-9);
    EXPECT_EQ(f.log.front(), "+1");
    EXPECT_EQ(f.log.back(), "-1");
    for (size_t i = 1; i + 1 < f.log.size(); ++i) EXPECT_EQ(f.log[i], "s1");
    EXPECT_EQ(g.dragKnob, -1);
    EXPECT_TRUE(g.hot);   // stays until the next motion or leave
}

TEST_F(Pump, DoubleClickResetsWithoutADrag) {
    f.p[k70::P_TREBLE] = 7.0;   // treble
    const double x = 456.7 * S, y = 119.3 * S;
    xdo(at(x, y) + " click --repeat 2 --delay 80 1");
    ASSERT_TRUE(pumpUntil([&] { return !f.writes.empty(); }));
    pumpFor(50);
    // The first click opens and closes a gesture; the second resets to 5.
    EXPECT_EQ(f.log, (std::vector<std::string>{"+2", "-2", "s2"}));
    EXPECT_EQ(f.p[k70::P_TREBLE], 5.0);

    // Clicks 0.45 s apart are two drags, not a reset.
    f.log.clear();
    xdo("sleep 0.45 click 1 sleep 0.45 click 1");
    ASSERT_TRUE(pumpUntil([&] { return f.log.size() >= 4; }));
    pumpFor(50);
    EXPECT_EQ(f.log, (std::vector<std::string>{"+2", "-2", "+2", "-2"}));
}

TEST_F(Pump, WheelOverOutputMovesOneDecibel) {
    xdo(at(1100, LOWER + 72) + " click 4");
    ASSERT_TRUE(pumpUntil([&] { return !f.writes.empty(); }));
    EXPECT_EQ(f.writes[0], std::make_pair(14, 1.0));
    xdo("click 5 click 5");
    ASSERT_TRUE(pumpUntil([&] { return f.writes.size() >= 3; }));
    EXPECT_EQ(f.p[k70::P_OUTPUT], -1.0);
    EXPECT_TRUE(f.gestures.empty());   // wheel steps go through setParam alone
}

TEST_F(Pump, SwitchJackAndReferenceClicks) {
    struct Case {
        double x, y;
        int id;
        double before, after;
    } cases[] = {
        {76, LOWER + 60, 11, 1, 0},     // power amp toggles
        {76, LOWER + 130, 11, 0, 1},    // anywhere in its zone
        {198, LOWER + 40, 13, 0, 1},    // speaker
        {330, LOWER + 50, 10, 1, 0},    // taper, upper half: towards "Log 15 %"
        {330, LOWER + 120, 10, 1, 2},   // lower half: towards "Linear"
        {217 * S, 120 * S, 0, 0, 1},    // LOW jack
        {136 * S, 120 * S, 0, 1, 0},    // HIGH jack
        {960, LOWER + 145, 15, 1, 0},   // reference line while fixed at 0 dBFS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "click at " << c.x << "," << c.y);
        f.writes.clear();
        f.p[c.id] = c.before;
        xdo(at(c.x, c.y) + " click 1");
        ASSERT_TRUE(pumpUntil([&] { return !f.writes.empty(); }));
        EXPECT_EQ(f.writes[0], std::make_pair(c.id, c.after));
    }
    // The reference line while measuring restarts the measurement instead.
    f.p[k70::P_REFERENCE] = 0;
    f.writes.clear();
    xdo(at(990, LOWER + 140) + " click 1");
    ASSERT_TRUE(pumpUntil([&] { return f.resets == 1; }));
    EXPECT_TRUE(f.writes.empty());
}

TEST_F(Pump, RedrawOnlyWhenSomethingChanged) {
    // Each pump reads the status once for its key and each frame once more for the
    // status line, so frames = status calls - pumps.
    int statusCalls = 0, pumps = 0;
    std::string text = "CPU 1 %";
    auto frames = [&] { return statusCalls - pumps; };
    auto pumpN = [&](int n) {
        for (int i = 0; i < n; ++i, ++pumps) {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    xdo(at(600, LOWER + 350));   // the plot: no knob, switch or jack
    pumpFor(100);
    g.status = [&] {
        ++statusCalls;
        return text;
    };
    pumpN(10);
    EXPECT_EQ(frames(), 1);   // the new status text alone changed the key
    xdo("click 1");
    pumpN(15);
    EXPECT_EQ(frames(), 1);   // a plain click on nothing draws nothing
    EXPECT_TRUE(f.writes.empty());
    xdo("click 4");
    pumpN(15);
    EXPECT_EQ(frames(), 2);   // the wheel over nothing still redraws once
    text = "CPU 2 %";
    pumpN(5);
    EXPECT_EQ(frames(), 3);
}

TEST_F(Pump, DestroyedWindowStopsDrawing) {
    XDestroyWindow(dpy, win);
    XFlush(dpy);
    ASSERT_TRUE(pumpUntil([&] { return g.win == 0; }));
    EXPECT_EQ(g.surface, nullptr);
    g.lastKey.clear();
    pumpOnce();   // no window: returns before building a key or drawing
    EXPECT_TRUE(g.lastKey.empty());
}
