// The stereo plug-in played live in jalv.gtk3, the way a player without a DAW uses it:
// a JACK server of the test's own on the dummy driver, a sine from jack_simple_client
// into the amp, the editor embedded by jalv on a private Xvfb. A real pointer drag on
// the VOLUME knob must change the control port, and the audio recorded from the amp's
// output afterwards must be louder accordingly.
#include <gtest/gtest.h>

#include <sndfile.h>

#include "../editor/editor_fixture.h"
#include "proc.h"

using namespace ed;

namespace {

constexpr const char* URI = "urn:ferrowick:corvane-k70-ii:stereo";
constexpr const char* WINDOW_NAME = "Corvane K70-II Bass Amp";
constexpr const char* CLIENT = "k70amp";

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0;
}

// RMS of the first channel of a sound file, or -1.
double rmsOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.frames <= 0) {
        if (f) sf_close(f);
        return -1;
    }
    std::vector<float> buf(size_t(info.frames) * size_t(info.channels));
    const sf_count_t n = sf_readf_float(f, buf.data(), info.frames);
    sf_close(f);
    double s = 0;
    for (sf_count_t i = 0; i < n; ++i)
        s += double(buf[size_t(i) * info.channels]) * buf[size_t(i) * info.channels];
    return n > 0 ? std::sqrt(s / double(n)) : -1;
}

struct Jalv : Editor {
    std::string dir, server;
    std::vector<std::pair<std::string, std::string>> env;
    tp::Proc jackd, jalv, tone;

    void SetUp() override {
        Editor::SetUp();
        if (IsSkipped()) return;
        for (const char* t :
             {"jackd", "jalv.gtk3", "jack_simple_client", "jack_connect", "jack_rec", "jack_wait"})
            if (!have(t)) GTEST_SKIP() << "no " << t;
        char tmpl[] = "/tmp/k70-jalv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // One server per test process, so that tests running in parallel never meet.
        server = "k70lv2-" + std::to_string(getpid());
        env = {{"DISPLAY", xvfb::display()},
               {"JACK_DEFAULT_SERVER", server},
               {"JACK_NO_AUDIO_RESERVATION", "1"},
               {"LV2_PATH", std::string(K70_LV2_BUNDLE) + "/.."}};
        ASSERT_TRUE(jackd.start({"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "256"}, env,
                                dir + "/jackd.log"));
        ASSERT_EQ(tp::run({"jack_wait", "-s", server, "-w", "-t", "10"}, env, 15000, dir + "/wait.log"), 0)
            << "the JACK server did not start";
    }
    void TearDown() override {
        jalv.stop();
        tone.stop();
        jackd.stop();
        if (!dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0) << dir;
        }
        Editor::TearDown();
    }

    std::string windowName(Window w) {
        char* name = nullptr;
        std::string s;
        if (XFetchName(host, w, &name) && name) s = name;
        if (name) XFree(name);
        return s;
    }
    // The editor's window inside jalv's top-level window: its screen position.
    bool findEditor(int& x, int& y) {
        for (Window top : children(DefaultRootWindow(host))) {
            if (windowName(top) != WINDOW_NAME) continue;
            std::vector<Window> todo = {top};
            while (!todo.empty()) {
                const Window w = todo.back();
                todo.pop_back();
                XWindowAttributes a{};
                if (w != top && XGetWindowAttributes(host, w, &a) && a.width == W && a.height == H &&
                    a.map_state == IsViewable && children(w).empty()) {
                    Window child;
                    return XTranslateCoordinates(host, w, DefaultRootWindow(host), 0, 0, &x, &y, &child);
                }
                for (Window k : children(w)) todo.push_back(k);
            }
        }
        return false;
    }
    double record(const std::string& name) {
        const std::string file = dir + "/" + name + ".wav";
        EXPECT_EQ(tp::run({"jack_rec", "-f", file, "-d", "1", std::string(CLIENT) + ":out_l"}, env, 15000,
                          dir + "/rec.log"),
                  0);
        return rmsOf(file);
    }
};

TEST_F(Jalv, EditorDragChangesTheControlAndTheSound) {
    ASSERT_TRUE(jalv.start({"jalv.gtk3", "--jack-name", CLIENT, "-x", "-c", "volume=2", URI}, env,
                           dir + "/jalv.log"));
    int x = 0, y = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!findEditor(x, y)) {
        ASSERT_TRUE(jalv.running()) << "jalv ended";
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no editor window";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The panel on screen: the control strip's colour and the ring on the HIGH jack.
    Shot s;
    for (int i = 0; i < 100; ++i) {
        findEditor(x, y);   // the top level may still move while GTK settles its size
        s = grab(x, y, W, H);
        if (s.ok() && s.count(x, y + ly(150), x + W - 1, y + H - 1, 77, 163, 255, 10) > 300) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(s.ok());
    const auto strip = s.at(x + 1190, y + ly(140));
    EXPECT_EQ(strip.r, 25);
    EXPECT_EQ(strip.g, 27);
    EXPECT_EQ(strip.b, 31);
    const int rx = x + px(136), ry = y + px(120), rr = px(30) + 3;
    EXPECT_GT(s.count(rx - rr, ry - rr, rx + rr, ry + rr, 224, 56, 42, 16), 40);
    if (const char* png = std::getenv("K70_LV2_PNG")) grab(x, y, W, H, png);

    // A sine into both inputs.
    ASSERT_TRUE(tone.start({"jack_simple_client"}, env, dir + "/tone.log"));
    bool connected = false;
    for (int i = 0; i < 50 && !connected; ++i) {
        connected =
            tp::run({"jack_connect", "jack_simple_client:output1", std::string(CLIENT) + ":in_l"}, env) ==
                0 &&
            tp::run({"jack_connect", "jack_simple_client:output2", std::string(CLIENT) + ":in_r"}, env) == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected);
    const double before = record("before");
    ASSERT_GT(before, 0.0);

    // Drag VOLUME from 2 up by 80 pixels (0.06 dial units per pixel): 2 -> 6.8.
    const int kx = x + px(326), ky = y + int(122.3 * S);
    xdo(at(kx, ky) + " mousedown 1");
    for (int dy = 20; dy <= 80; dy += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        xdo(at(kx, ky - dy));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdo("mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const double after = record("after");
    std::printf("output RMS: %.5f with VOLUME at 2, %.5f after the drag\n", before, after);
    EXPECT_GT(after, 3.0 * before);
    ASSERT_TRUE(jalv.running());
}

}   // namespace
