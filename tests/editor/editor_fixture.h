// The editor as a DAW drives it: the real .clap opened with the project's host code,
// a private Xvfb, a top-level "DAW window" at the screen origin (no window manager,
// so screen and window coordinates agree), the gui extension's create / set_size /
// set_parent / show, and a host timer that the test fires every 33 ms.
//
// Pointer input is real X input from xdotool; screen contents are read back with
// ImageMagick's import. Include <gtest/gtest.h> before this header (Xlib macros).
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clhost/clhost.h"
#include "../gui/xvfb.h"

namespace ed {

inline constexpr const char* PLUGIN_ID = "com.ferrowick.corvane-k70-ii";
inline constexpr int W = 1200, H = 601;
inline constexpr double S = W / 1800.0;      // photo frame: pixels per photo unit
inline constexpr double LOWER = 227.0 * S;   // top of the lower area (u = 1 at 1200)

// Window point of a photo-frame point and of a lower-area point.
inline int px(double v) { return int(std::lround(v * S)); }
inline int ly(double v) { return int(std::lround(LOWER + v)); }

// X errors that reach the host's own handler (the plug-in's trap must keep its own
// errors away from it).
inline int& hostErrors() {
    static int n = 0;
    return n;
}
inline int countHostError(Display*, XErrorEvent*) {
    ++hostErrors();
    return 0;
}

// One RGB screen grab.
struct Shot {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool ok() const { return !rgb.empty(); }
    struct Px {
        int r, g, b;
    };
    Px at(int x, int y) const {
        const size_t i = (size_t(y - y0) * size_t(w) + size_t(x - x0)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Pixels in [x1, x2] x [y1, y2] within tol (per channel) of (r, g, b).
    int count(int x1, int y1, int x2, int y2, int r, int g, int b, int tol = 12) const {
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) {
                const Px p = at(x, y);
                if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol) ++n;
            }
        return n;
    }
};

// Grabs the screen rectangle (x, y, w, h) with ImageMagick. If `png` is not empty the
// same rectangle is also written there as a PNG.
inline Shot grab(int x, int y, int w, int h, const std::string& png = "") {
    Shot s;
    s.x0 = x, s.y0 = y, s.w = w, s.h = h;
    char geo[64];
    std::snprintf(geo, sizeof geo, "%dx%d+%d+%d", w, h, x, y);
    const std::string cmd = "import -window root -crop " + std::string(geo) + " +repage -depth 8 rgb:-";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return s;
    s.rgb.resize(size_t(w) * size_t(h) * 3);
    const size_t got = fread(s.rgb.data(), 1, s.rgb.size(), f);
    pclose(f);
    if (got != s.rgb.size()) s.rgb.clear();
    if (s.ok() && !png.empty()) {
        const std::string save = "import -window root -crop " + std::string(geo) + " +repage '" + png + "'";
        if (std::system(save.c_str()) != 0) ADD_FAILURE() << "could not write " << png;
    }
    return s;
}

// Open socket descriptors of this process (each X connection is one).
inline int openSockets() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        char link[256];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t k = readlink(path.c_str(), link, sizeof link - 1);
        if (k > 0) {
            link[k] = 0;
            if (std::string(link).rfind("socket:", 0) == 0) ++n;
        }
    }
    closedir(d);
    return n;
}

inline bool hasEvent(const std::vector<clh::OutEvent>& ev, uint16_t type, clap_id id) {
    for (const auto& e : ev)
        if (e.type == type && e.id == id) return true;
    return false;
}

struct Editor : testing::Test {
    static Display* host;   // the DAW's own X connection

    static void SetUpTestSuite() {
        const char* name = xvfb::display();
        if (!name) return;
        setenv("DISPLAY", name, 1);   // for the plug-in's XOpenDisplay(nullptr) and for xdotool
        host = XOpenDisplay(name);
        XSetErrorHandler(countHostError);
    }
    static void TearDownTestSuite() {
        if (host) XCloseDisplay(host);
        host = nullptr;
    }

    std::vector<Window> dawWindows;

    void SetUp() override {
        if (!host) GTEST_SKIP() << "no X server";
        if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
            GTEST_SKIP() << "no xdotool or ImageMagick";
        hostErrors() = 0;
        xdo(at(1270, 1010));   // park the pointer off every window
    }
    void TearDown() override {
        if (!host) return;
        for (Window w : dawWindows) XDestroyWindow(host, w);
        XSync(host, False);
    }

    // A mapped top-level window of the host at screen position (x, y).
    Window dawWindow(int x = 0, int y = 0, int w = W, int h = H) {
        const int scr = DefaultScreen(host);
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(host, scr);
        a.event_mask = StructureNotifyMask;
        const Window win =
            XCreateWindow(host, RootWindow(host, scr), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        XMapWindow(host, win);
        XEvent ev;
        do XWindowEvent(host, win, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        dawWindows.push_back(win);
        return win;
    }

    // Opens the plug-in and activates it at 48 kHz, 256-frame blocks.
    clh::InstancePtr openPlugin(const clh::HostOptions& opt = {}) {
        std::string err;
        auto in = clh::open_instance(K70_CLAP_PATH, PLUGIN_ID, opt, &err);
        EXPECT_TRUE(in) << err;
        if (in) {
            EXPECT_TRUE(in->gui);
            EXPECT_TRUE(clh::activate(*in, 48000, 1, 256));
        }
        return in;
    }

    // The host's editor sequence: create, size from the plug-in, set_size, parent, show.
    bool openEditor(clh::Instance& in, Window parent) {
        if (!in.gui) return false;
        if (!in.gui->create(in.plugin, CLAP_WINDOW_API_X11, false)) return false;
        uint32_t w = 0, h = 0;
        if (!in.gui->get_size(in.plugin, &w, &h)) return false;
        in.gui->set_size(in.plugin, w, h);
        clap_window_t cw{};
        cw.api = CLAP_WINDOW_API_X11;
        cw.x11 = parent;
        if (!in.gui->set_parent(in.plugin, &cw)) return false;
        return in.gui->show(in.plugin);
    }

    // The host timer: fires every 33 ms until done() holds or timeout_ms passes.
    bool tickUntil(clh::Instance& in, const std::function<bool()>& done, int timeout_ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            clh::fire_timers(in);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }
    void tickFor(clh::Instance& in, int ms) {
        tickUntil(
            in, [] { return false; }, ms);
    }

    // The host sets a parameter (a flush with one input value event).
    void hostSet(clh::Instance& in, clap_id id, double v) {
        clh::ParamEvent e;
        e.id = id;
        e.value = v;
        clh::params_flush(in, {e});
    }
    double value(const clh::Instance& in, clap_id id) {
        double v = NAN;
        EXPECT_TRUE(clh::param_value(in, id, &v));
        return v;
    }

    void xdo(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }
    // xdotool's --sync waits for the pointer to move and hangs when it is already
    // there; without it every request still reaches the server in order (xdotool
    // synchronises when it closes its connection).
    static std::string at(int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y); }

    // Children of a window (the editor's child window lives under the DAW window).
    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(host, w, &root, &parent, &kids, &n)) {
            out.assign(kids, kids + n);
            if (kids) XFree(kids);
        }
        return out;
    }
};

inline Display* Editor::host = nullptr;

// An instance whose editor is open in the DAW window for the whole test.
struct OpenEditor : Editor {
    clh::InstancePtr in;
    void SetUp() override {
        Editor::SetUp();
        if (IsSkipped()) return;
        in = openPlugin();
        ASSERT_TRUE(in);
        ASSERT_TRUE(openEditor(*in, dawWindow()));
    }
    void TearDown() override {
        if (in && in->gui) in->gui->destroy(in->plugin);
        in.reset();
        Editor::TearDown();
    }
};

}   // namespace ed
