// What the open editor costs the audio thread.
//
// The plug-in runs on a second thread at 48 kHz, stereo, 256-frame blocks, paced in
// real time (one block every 5.33 ms), with the raw ABI process call timed in thread
// CPU time. The main thread plays the DAW's main thread: it opens the editor on a
// private Xvfb, fires the plug-in's timer every 33 ms and has xdotool drag the volume
// knob up and down. Four phases of the same length:
//
//   no editor              the plug-in alone
//   no editor, automation  the host moves the volume as fast as the drag does
//   editor open, idle      the editor is open, its timer runs, nothing moves
//   editor open, drag      the pointer drags the volume knob up and down
//
// Printed per phase: process cost as a percentage of one core (mean cost / block
// period), the mean, 99th percentile and largest cost per block, the number of blocks,
// the number of volume changes the audio thread received (host events, or the
// editor's value events), and the main thread's mean cost per timer tick.
//
//   bench_editor_audio [seconds per phase, default 5]
#include "model/param_ids.h"
#include "clhost/clhost.h"
#include "tests/gui/xvfb.h"

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double FS = 48000.0;
constexpr uint32_t N = 256;
constexpr const char* PLUGIN_ID = "com.ferrowick.corvane-k70-ii";

int64_t threadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ---------------------------------------------------------------- the audio thread

// Input events of one block: at most one volume change handed over by the main thread.
struct InList {
    clap_event_param_value_t ev{};
    bool has = false;
};
uint32_t CLAP_ABI inSize(const clap_input_events_t* l) {
    return static_cast<const InList*>(l->ctx)->has ? 1 : 0;
}
const clap_event_header_t* CLAP_ABI inGet(const clap_input_events_t* l, uint32_t) {
    return &static_cast<const InList*>(l->ctx)->ev.header;
}
// Value events the plug-in sent to the host (the editor's parameter changes).
std::atomic<int> g_valueEvents{0};
bool CLAP_ABI outPush(const clap_output_events_t*, const clap_event_header_t* h) {
    if (h && h->type == CLAP_EVENT_PARAM_VALUE) g_valueEvents.fetch_add(1);
    return true;
}

struct Audio {
    const clap_plugin_t* plugin = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::atomic<double> automation{NAN};   // a host volume change for the next block
    // Thread CPU ns per block while measuring. The main thread resets `count` only
    // while `measuring` is off and reads the record after switching it off.
    std::vector<int64_t> costs = std::vector<int64_t>(size_t(FS / N * 600));
    std::atomic<size_t> count{0};

    void run() {
        plugin->start_processing(plugin);
        std::vector<float> l(N), r(N), ol(N), orr(N);
        float* ins[2] = {l.data(), r.data()};
        float* outs[2] = {ol.data(), orr.data()};
        clap_audio_buffer_t ib{}, ob{};
        ib.data32 = ins;
        ib.channel_count = 2;
        ob.data32 = outs;
        ob.channel_count = 2;
        InList il;
        il.ev.header = {sizeof il.ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        il.ev.param_id = 1;
        il.ev.note_id = il.ev.port_index = il.ev.channel = il.ev.key = -1;
        clap_input_events_t inEv{&il, inSize, inGet};
        clap_output_events_t outEv{nullptr, outPush};
        clap_process_t pr{};
        pr.frames_count = N;
        pr.audio_inputs = &ib;
        pr.audio_outputs = &ob;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        pr.in_events = &inEv;
        pr.out_events = &outEv;
        const auto period = std::chrono::nanoseconds(int64_t(1e9 * N / FS));
        auto next = std::chrono::steady_clock::now();
        uint64_t n = 0;
        while (!stop.load()) {
            for (uint32_t i = 0; i < N; ++i, ++n) {   // a bass line: 55 Hz with a slow swell
                const double t = double(n) / FS;
                l[i] = r[i] =
                    float((0.3 + 0.2 * std::sin(2 * M_PI * 0.5 * t)) * std::sin(2 * M_PI * 55.0 * t));
            }
            const double a = automation.exchange(NAN);
            il.has = !std::isnan(a);
            il.ev.value = a;
            pr.steady_time = int64_t(n);
            const int64_t t0 = threadNs();
            plugin->process(plugin, &pr);
            const int64_t dt = threadNs() - t0;
            if (measuring.load()) {
                const size_t k = count.load();
                if (k < costs.size()) {
                    costs[k] = dt;
                    count.store(k + 1);
                }
            }
            next += period;
            std::this_thread::sleep_until(next);
            if (std::chrono::steady_clock::now() > next + 20 * period)
                next = std::chrono::steady_clock::now();
        }
        plugin->stop_processing(plugin);
    }
};

// ---------------------------------------------------------------- the main thread

// Starts xdotool without waiting for it; the caller reaps it.
pid_t xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string prog = "xdotool";
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}
void reap(std::vector<pid_t>& kids, bool wait) {
    for (auto it = kids.begin(); it != kids.end();) {
        if (waitpid(*it, nullptr, wait ? 0 : WNOHANG) == *it) it = kids.erase(it);
        else ++it;
    }
}

struct Figures {
    double pct, mean_us, p99_us, max_us, tick_us;
    size_t blocks;
};

Figures summarise(std::vector<int64_t> c, double tickNs) {
    Figures f{};
    f.blocks = c.size();
    if (c.empty()) return f;
    std::sort(c.begin(), c.end());
    double sum = 0;
    for (int64_t v : c) sum += double(v);
    const double mean = sum / double(c.size());
    f.mean_us = mean / 1e3;
    f.p99_us = double(c[std::min(c.size() - 1, size_t(0.99 * double(c.size())))]) / 1e3;
    f.max_us = double(c.back()) / 1e3;
    f.pct = 100.0 * mean / (1e9 * N / FS);
    f.tick_us = tickNs / 1e3;
    return f;
}

}   // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const char* dispName = xvfb::display();
    if (!dispName) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", dispName, 1);
    Display* host = XOpenDisplay(dispName);
    if (!host) return 1;
    const int scr = DefaultScreen(host);
    XSetWindowAttributes wa{};
    wa.event_mask = StructureNotifyMask;
    const Window daw = XCreateWindow(host, RootWindow(host, scr), 0, 0, 1200, 601, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWEventMask, &wa);
    XMapWindow(host, daw);
    XEvent xe;
    do XWindowEvent(host, daw, StructureNotifyMask, &xe);
    while (xe.type != MapNotify);

    std::string err;
    auto in = clh::open_instance(K70_CLAP_PATH, PLUGIN_ID, {}, &err);
    if (!in || !in->gui || !clh::activate(*in, FS, 1, N)) {
        std::fprintf(stderr, "cannot open the plug-in: %s\n", err.c_str());
        return 1;
    }
    Audio audio;
    audio.plugin = in->plugin;
    std::thread th([&] { audio.run(); });

    // The volume knob on the photo at width 1200 (scale 2/3); a 100-pixel stroke.
    const int kx = int(326 * 2.0 / 3.0), yLow = int(122.3 * 2.0 / 3.0) + 25;
    std::vector<pid_t> kids;
    auto runPhase = [&](const char* name, bool editor, bool drag, bool automate) {
        audio.measuring = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        audio.count = 0;
        double tickNs = 0;
        int ticks = 0, step = 0, changes = 0;
        g_valueEvents = 0;
        if (drag) {
            kids.push_back(
                xdotool({"mousemove", std::to_string(kx), std::to_string(yLow), "mousedown", "1"}));
            reap(kids, true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        audio.measuring = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            // A triangle over the 100-pixel stroke, 10 pixels per tick (0.6 dial units).
            const int y = yLow - std::abs((step % 20) - 10) * 10;
            ++step;
            if (drag && kids.empty())
                kids.push_back(xdotool({"mousemove", std::to_string(kx), std::to_string(y)}));
            if (automate) {
                audio.automation.store(std::clamp(2.0 + (yLow - y) * 0.06, 0.0, 10.0));
                ++changes;
            }
            if (editor) {
                const int64_t t0 = threadNs();
                clh::fire_timers(*in);
                tickNs += double(threadNs() - t0);
                ++ticks;
            }
            reap(kids, false);
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
        audio.measuring = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (drag) {
            reap(kids, true);
            kids.push_back(xdotool({"mouseup", "1", "mousemove", "1270", "1010"}));
            reap(kids, true);
            for (int i = 0; i < 5; ++i) clh::fire_timers(*in);
        }
        const std::vector<int64_t> rec(audio.costs.begin(), audio.costs.begin() + long(audio.count.load()));
        const Figures f = summarise(rec, ticks ? tickNs / ticks : 0);
        std::printf("%-24s %6.2f %%  mean %7.1f us  p99 %7.1f us  max %8.1f us  blocks %6zu", name, f.pct,
                    f.mean_us, f.p99_us, f.max_us, f.blocks);
        std::printf("  volume changes %4d", automate ? changes : g_valueEvents.load());
        if (editor) std::printf("  timer tick %7.1f us", f.tick_us);
        std::printf("\n");
        std::fflush(stdout);
    };

    std::printf(
        "process cost per 256-frame block at 48 kHz stereo (%.2f ms), thread CPU time,"
        " %.0f s per phase\n",
        1e3 * N / FS, seconds);
    runPhase("no editor", false, false, false);
    runPhase("no editor, automation", false, false, true);

    clap_window_t cw{};
    cw.api = CLAP_WINDOW_API_X11;
    cw.x11 = daw;
    uint32_t w = 0, h = 0;
    const clap_plugin_gui_t* g = in->gui;
    if (!g->create(in->plugin, CLAP_WINDOW_API_X11, false) || !g->get_size(in->plugin, &w, &h) ||
        !g->set_size(in->plugin, w, h) || !g->set_parent(in->plugin, &cw) || !g->show(in->plugin)) {
        std::fprintf(stderr, "cannot open the editor\n");
        audio.stop = true;
        th.join();
        return 1;
    }
    for (int i = 0; i < 10; ++i) {
        clh::fire_timers(*in);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    runPhase("editor open, idle", true, false, false);
    runPhase("editor open, drag", true, true, false);
    double vol = 0;
    clh::param_value(*in, k70::P_VOLUME, &vol);
    std::printf("(volume after the drag: %.1f)\n", vol);

    g->destroy(in->plugin);
    audio.stop = true;
    th.join();
    in.reset();
    XDestroyWindow(host, daw);
    XCloseDisplay(host);
    return 0;
}
