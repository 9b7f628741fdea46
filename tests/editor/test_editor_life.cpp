// The gui extension's answers and the editor's life cycle as a host sees them: sizes,
// one X connection per instance kept across editor reopenings, several instances,
// teardown with the editor still open, hosts without a timer, a drag cut short by
// closing the editor, and a host that destroys the parent window first.
#include <gtest/gtest.h>

#include "editor_fixture.h"

using namespace ed;

namespace {

using Life = Editor;

// The client part of an X resource id: every connection allocates its window ids
// from its own base, so two windows with the same base came from one connection.
constexpr XID CLIENT_MASK = ~XID(0x1fffff);

std::pair<uint32_t, uint32_t> adjust(clh::Instance& in, uint32_t w, uint32_t h) {
    EXPECT_TRUE(in.gui->adjust_size(in.plugin, &w, &h));
    return {w, h};
}

}   // namespace

TEST_F(Life, GuiExtensionAnswers) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    const clap_plugin_gui_t* g = in->gui;
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->is_api_supported(in->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(g->is_api_supported(in->plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(g->is_api_supported(in->plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(g->get_preferred_api(in->plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    // Before any create: no height yet, and no window to parent.
    uint32_t w = 7, h = 7;
    ASSERT_TRUE(g->get_size(in->plugin, &w, &h));
    EXPECT_EQ(h, 0u);
    clap_window_t cw{};
    cw.api = CLAP_WINDOW_API_X11;
    cw.x11 = dawWindow();
    EXPECT_FALSE(g->set_parent(in->plugin, &cw));
    EXPECT_FALSE(g->create(in->plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(g->create(in->plugin, "win32", false));

    ASSERT_TRUE(g->create(in->plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(g->get_size(in->plugin, &w, &h));
    EXPECT_EQ(w, 1200u);
    EXPECT_EQ(h, 601u);   // 1200 x 902 / 1800
    EXPECT_EQ(adjust(*in, 500, 999), std::make_pair(600u, 301u));
    EXPECT_EQ(adjust(*in, 2000, 1), std::make_pair(2000u, 1002u));
    EXPECT_EQ(adjust(*in, 3000, 0), std::make_pair(2600u, 1303u));
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(g->get_resize_hints(in->plugin, &hints));
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(uint64_t(hints.aspect_ratio_width) * 902, uint64_t(hints.aspect_ratio_height) * 1800);

    // set_size keeps the host's height even when it breaks the ratio.
    EXPECT_TRUE(g->set_size(in->plugin, 900, 300));
    ASSERT_TRUE(g->get_size(in->plugin, &w, &h));
    EXPECT_EQ(w, 900u);
    EXPECT_EQ(h, 300u);
    ASSERT_TRUE(g->set_parent(in->plugin, &cw));
    const auto kids = children(cw.x11);
    ASSERT_EQ(kids.size(), 1u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, kids[0], &a));
    EXPECT_EQ(a.width, 900);
    EXPECT_EQ(a.height, 300);
    g->destroy(in->plugin);
    EXPECT_TRUE(children(cw.x11).empty());
}

TEST_F(Life, ReopeningReusesTheConnectionAndDestroyClosesIt) {
    const int before = openSockets();
    auto in = openPlugin();
    ASSERT_TRUE(in);
    const Window daw = dawWindow();
    ASSERT_TRUE(openEditor(*in, daw));
    EXPECT_EQ(openSockets(), before + 1);   // the editor's own X connection
    auto kids = children(daw);
    ASSERT_EQ(kids.size(), 1u);
    const XID first = kids[0];
    EXPECT_NE(first & CLIENT_MASK, XID(XDefaultRootWindow(host)) & CLIENT_MASK);
    tickFor(*in, 100);
    in->gui->destroy(in->plugin);
    EXPECT_TRUE(children(daw).empty());
    EXPECT_EQ(openSockets(), before + 1);   // closing the editor keeps the connection

    // A fresh connection of our own would take the slot of a connection the plug-in
    // had closed; the reopened editor's window still comes from the first one.
    Display* probe = XOpenDisplay(xvfb::display());
    ASSERT_TRUE(probe);
    ASSERT_TRUE(openEditor(*in, daw));
    kids = children(daw);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0] & CLIENT_MASK, first & CLIENT_MASK);
    EXPECT_EQ(openSockets(), before + 2);   // the plug-in's one and the probe
    XCloseDisplay(probe);
    tickFor(*in, 100);

    in.reset();   // destroying the instance closes its connection
    EXPECT_EQ(openSockets(), before);
    EXPECT_TRUE(children(daw).empty());
}

TEST_F(Life, TwoInstancesWithEditorsOpen) {
    const int before = openSockets();
    auto a = openPlugin(), b = openPlugin();
    ASSERT_TRUE(a && b);
    const Window da = dawWindow(0, 0), db = dawWindow(0, 620, W, 400);
    ASSERT_TRUE(openEditor(*a, da));
    ASSERT_TRUE(openEditor(*b, db));
    EXPECT_EQ(openSockets(), before + 2);
    ASSERT_EQ(children(da).size(), 1u);
    ASSERT_EQ(children(db).size(), 1u);
    EXPECT_NE(children(da)[0] & CLIENT_MASK, children(db)[0] & CLIENT_MASK);

    auto tickBoth = [&](const std::function<bool()>& done, int ms = 8000) {
        return tickUntil(
            *a,
            [&] {
                clh::fire_timers(*b);
                return done();
            },
            ms);
    };
    // The power-amp switch of the lower editor (its control strip at 620 + 151).
    xdo(at(76, 620 + ly(60)) + " click 1");
    ASSERT_TRUE(tickBoth([&] { return value(*b, 11) == 1.0; }));
    xdo(at(76, ly(60)) + " click 1");   // then the upper one's
    ASSERT_TRUE(tickBoth([&] { return value(*a, 11) == 1.0; }));
    tickBoth([] { return false; }, 150);
    EXPECT_EQ(clh::params_flush(*a, {}).size(), 3u);
    EXPECT_EQ(clh::params_flush(*b, {}).size(), 3u);

    b.reset();   // closing one instance leaves the other's editor working
    EXPECT_EQ(openSockets(), before + 1);
    xdo(at(198, ly(40)) + " click 1");
    ASSERT_TRUE(tickUntil(*a, [&] { return value(*a, 13) == 1.0; }));
    a->gui->destroy(a->plugin);
}

TEST_F(Life, DestroyingTheInstanceWithItsEditorOpen) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    const Window daw = dawWindow();
    ASSERT_TRUE(openEditor(*in, daw));
    tickFor(*in, 100);
    const auto ts = clh::timers(in->host);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].period_ms, 33u);
    ASSERT_EQ(children(daw).size(), 1u);

    // Tear down as the host would, but keep the host record to read what it was asked.
    clh::deactivate(*in);
    in->plugin->destroy(in->plugin);
    in->plugin = nullptr;
    EXPECT_TRUE(clh::timers(in->host).empty());
    bool unregistered = false;
    for (const auto& c : clh::calls(in->host))
        if (c.kind == clh::CallKind::TimerUnregister && c.a == ts[0].id && c.b == 1) unregistered = true;
    EXPECT_TRUE(unregistered);
    EXPECT_TRUE(children(daw).empty());
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(Life, HostWithoutTimerSupport) {
    clh::HostOptions opt;
    opt.offer_timer_support = false;
    auto in = openPlugin(opt);
    ASSERT_TRUE(in);
    ASSERT_TRUE(openEditor(*in, dawWindow()));
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::TimerRegister), 0u);
    EXPECT_TRUE(clh::timers(in->host).empty());
    // show drew the panel: the photo with the ring on the HIGH jack.
    const Shot s = grab(0, 0, W, H);
    ASSERT_TRUE(s.ok());
    const int x = px(136), y = px(120), r = px(30) + 3;
    EXPECT_GT(s.count(x - r, y - r, x + r, y + r, 224, 56, 42, 16), 40);
    in->gui->destroy(in->plugin);
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::TimerUnregister), 0u);
}

TEST_F(Life, ClosingTheEditorMidDragEndsTheGesture) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_TRUE(openEditor(*in, dawWindow()));
    tickFor(*in, 100);
    const int x = px(589.3), y = px(119.3);   // middle
    xdo(at(x, y) + " mousedown 1 " + at(x, y - 20));
    ASSERT_TRUE(tickUntil(*in, [&] { return value(*in, 3) > 5.0; }));
    auto ev = clh::params_flush(*in, {});
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_FALSE(hasEvent(ev, CLAP_EVENT_PARAM_GESTURE_END, 3));

    clh::clear_calls(in->host);
    in->gui->destroy(in->plugin);   // the button is still down
    const auto calls = clh::calls(in->host);
    size_t flushAt = calls.size(), unregAt = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == clh::CallKind::ParamsRequestFlush && flushAt == calls.size()) flushAt = i;
        if (calls[i].kind == clh::CallKind::TimerUnregister) unregAt = i;
    }
    EXPECT_LT(flushAt, unregAt);   // the flush is asked for before the timer goes
    EXPECT_LT(unregAt, calls.size());
    ev = clh::params_flush(*in, {});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(ev[0].id, 3u);
    xdo("mouseup 1");
}

TEST_F(Life, HostDestroysTheParentWindowFirst) {
    // Once with the timer pumping the destroy notification before the editor closes,
    // once with the editor closed straight away (its window id is stale by then).
    for (const bool pumpFirst : {true, false}) {
        SCOPED_TRACE(pumpFirst ? "pumped" : "not pumped");
        auto in = openPlugin();
        ASSERT_TRUE(in);
        const Window daw = dawWindow();
        ASSERT_TRUE(openEditor(*in, daw));
        tickFor(*in, 100);
        XDestroyWindow(host, daw);
        XSync(host, False);
        dawWindows.pop_back();
        if (pumpFirst) tickFor(*in, 150);
        // Resizing and showing a window that is gone are harmless too.
        in->gui->set_size(in->plugin, 900, 451);
        in->gui->show(in->plugin);
        in->gui->destroy(in->plugin);
        // The instance still works: a new editor in a new window, then teardown.
        const Window again = dawWindow();
        ASSERT_TRUE(openEditor(*in, again));
        EXPECT_EQ(children(again).size(), 1u);
        in.reset();
        EXPECT_EQ(hostErrors(), 0);   // the plug-in's errors never reached the host
    }
}

TEST_F(Life, HideShowAndResizeTheOpenEditor) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    const Window daw = dawWindow(0, 0, 1500, 752);
    ASSERT_TRUE(openEditor(*in, daw));
    const auto kids = children(daw);
    ASSERT_EQ(kids.size(), 1u);
    auto mapState = [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(host, kids[0], &a);
        return a.map_state;
    };
    EXPECT_EQ(mapState(), IsViewable);
    EXPECT_TRUE(in->gui->hide(in->plugin));
    XSync(host, False);
    EXPECT_EQ(mapState(), IsUnmapped);
    EXPECT_TRUE(in->gui->show(in->plugin));
    XSync(host, False);
    EXPECT_EQ(mapState(), IsViewable);

    // The host grows the editor as adjust_size suggests; the window follows and the
    // panel is redrawn at the new scale (the ring of the HIGH jack at 136 x 1500/1800).
    uint32_t w = 1500, h = 0;
    ASSERT_TRUE(in->gui->adjust_size(in->plugin, &w, &h));
    ASSERT_EQ(h, 752u);
    ASSERT_TRUE(in->gui->set_size(in->plugin, w, h));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(host, kids[0], &a));
    EXPECT_EQ(a.width, 1500);
    EXPECT_EQ(a.height, 752);
    const double s = 1500.0 / 1800.0;
    const int x = int(136 * s), y = int(120 * s), r = int(30 * s);
    ASSERT_TRUE(tickUntil(*in, [&] {
        const Shot sh = grab(0, 0, 300, 200);   // the screen is 1280 wide
        // On the ring at its right-hand edge, and not at the old scale's position.
        return sh.ok() && sh.count(x + r - 3, y - 2, x + r + 3, y + 2, 224, 56, 42, 16) > 3 &&
               sh.count(px(136) + px(30) - 2, px(120) - 1, px(136) + px(30) + 1, px(120) + 1, 224, 56, 42,
                        16) == 0;
    }));
    in->gui->destroy(in->plugin);
}
