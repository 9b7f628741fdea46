// The audio thread of the real plug-in never allocates, locks or makes a system call:
// every call a host
// makes on it (start, process, reset, flush, stop) runs watched on a dedicated thread
// while the test drives every situation a host can create: parameters jumping and
// gliding, switches, state loads while running, reset, a transport gap, idle and
// resume, 64-bit buffers, a block longer than announced, and the editor open, drawing
// and being played with the pointer (the reference reset included), at 44.1, 48 and
// 192 kHz with blocks of 1, 64 and 4096 frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../editor/editor_fixture.h"
#include "audio_thread.h"
#include "clhost/clhost.h"
#include "counters.h"
#include "expect_quiet.h"
#include "editor_gestures.h"
#include "model/param_ids.h"
#include "plugin/param_event.h"

namespace {

constexpr const char* PLUGIN_ID = "com.ferrowick.corvane-k70-ii";
constexpr double PI = 3.141592653589793;

// Input events of one block, in storage made before the audio thread runs.
struct InEvents {
    clap_event_param_value_t ev[32];
    uint32_t n = 0;
    clap_input_events_t list{};
    InEvents() {
        list.ctx = this;
        list.size = [](const clap_input_events_t* l) { return static_cast<const InEvents*>(l->ctx)->n; };
        list.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            return &static_cast<const InEvents*>(l->ctx)->ev[i].header;
        };
    }
    void add(clap_id id, double v) {
        if (n == 32) return;
        ev[n++] = paramValueEvent(id, v);
    }
};

// Output events: copied into fixed storage; what does not fit is refused.
struct OutEvents {
    unsigned char store[64][64];
    uint32_t n = 0;
    clap_output_events_t list{};
    OutEvents() {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            if (self->n == 64 || e->size > 64) return false;
            std::memcpy(self->store[self->n++], e, e->size);
            return true;
        };
    }
};

// One stereo block's buffers, 32- and 64-bit, sized for the largest block used.
struct Block {
    std::vector<float> in32[2], out32[2];
    std::vector<double> in64[2], out64[2];
    float* pin32[2];
    float* pout32[2];
    double* pin64[2];
    double* pout64[2];
    clap_audio_buffer_t in{}, out{};
    clap_process_t pr{};
    explicit Block(uint32_t frames) {
        for (int c = 0; c < 2; ++c) {
            in32[c].assign(frames, 0.0f);
            out32[c].assign(frames, 0.0f);
            in64[c].assign(frames, 0.0);
            out64[c].assign(frames, 0.0);
            pin32[c] = in32[c].data();
            pout32[c] = out32[c].data();
            pin64[c] = in64[c].data();
            pout64[c] = out64[c].data();
        }
        in.channel_count = out.channel_count = 2;
        pr.audio_inputs = &in;
        pr.audio_outputs = &out;
        pr.audio_inputs_count = pr.audio_outputs_count = 1;
    }
    // Fills frames [0, n) with a bass-like tone at amplitude amp from sample position t.
    void fill(uint32_t n, uint64_t t, double rate, double amp, bool use64) {
        for (uint32_t i = 0; i < n; ++i) {
            const double x = amp * std::sin(2 * PI * 55.0 * double(t + i) / rate) +
                             0.3 * amp * std::sin(2 * PI * 165.0 * double(t + i) / rate);
            for (int c = 0; c < 2; ++c) {
                in32[c][i] = float(x);
                in64[c][i] = x;
            }
        }
        in.data32 = use64 ? nullptr : pin32;
        in.data64 = use64 ? pin64 : nullptr;
        out.data32 = use64 ? nullptr : pout32;
        out.data64 = use64 ? pout64 : nullptr;
    }
};

// Drives one instance on the audio thread. Every member the jobs use exists before the
// first job runs.
struct Rig {
    clh::InstancePtr inst;
    rt::AudioThread audio;
    double rate;
    uint32_t block;
    Block buf;
    InEvents ev;
    OutEvents out;
    uint64_t t = 0;
    uint64_t calls = 0;

    Rig(clh::InstancePtr in, double r, uint32_t b)
        : inst(std::move(in)), rate(r), block(b), buf(2 * b + 16) {}

    const clap_plugin_t* pl() const { return inst->plugin; }

    // Frames of audio in blocks of `block`, with events from ev applied to the first one.
    void play(double seconds, double amp, bool use64 = false, uint32_t frames = 0) {
        const uint64_t total = uint64_t(seconds * rate);
        for (uint64_t done = 0; done < total;) {
            const uint32_t n = frames ? frames : block;
            buf.fill(n, t, rate, amp, use64);
            buf.pr.frames_count = n;
            buf.pr.steady_time = int64_t(t);
            buf.pr.in_events = &ev.list;
            buf.pr.out_events = &out.list;
            out.n = 0;
            auto job = [this] { pl()->process(pl(), &buf.pr); };
            audio.run(job);
            ev.n = 0;
            t += n;
            done += n;
            ++calls;
        }
    }
    template <class F>
    void onAudio(F f) {
        audio.run(f);
    }
};

std::string stateText(const double* p, double ref) {
    std::string s;
    char line[64];
    for (int k = 0; k < k70::N_PARAMS; ++k) {
        std::snprintf(line, sizeof line, "%d=%.17g\n", k, p[k]);
        s += line;
    }
    std::snprintf(line, sizeof line, "999=%.17g\n", ref);
    return s + line;
}

// The host's side of every situation, at one rate and block size.
void drive(Rig& r, bool quick) {
    const clap_plugin_t* pl = r.pl();
    r.onAudio([pl] { pl->start_processing(pl); });
    r.play(0.05, 0.3);

    // Every parameter jumping end to end, then gliding, switches toggling.
    for (int id = 0; id < k70::N_PARAMS; ++id) {
        clh::ParamInfo info;
        ASSERT_TRUE(clh::param_info(*r.inst, uint32_t(id), &info));
        r.ev.add(clap_id(id), info.max);
        r.play(0.01, 0.3);
        r.ev.add(clap_id(id), info.min);
        r.play(0.01, 0.3);
        r.ev.add(clap_id(id), info.def);
    }
    const int steps = quick ? 20 : 60;
    for (int k = 0; k < steps; ++k) {
        r.ev.add(k70::P_TREBLE, 10.0 * k / steps);
        r.ev.add(k70::P_EQ320, -5.0 + 10.0 * k / steps);
        r.ev.add(k70::P_POWER_AMP, k % 2);
        r.play(0.004, 0.5);
    }

    // State loads while the audio runs.
    double p[k70::N_PARAMS] = {1, 7, 2, 8, 3, 4, -4, 2, -2, 5, 1, 1, 800, 1, -6, 0};
    std::thread loader([&] {
        for (int k = 0; k < 5; ++k) {
            p[k70::P_TREBLE] = k;
            EXPECT_TRUE(clh::load_state(*r.inst, stateText(p, 0.25 * k)));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    r.play(0.06, 0.4);
    loader.join();

    // 64-bit buffers, a block longer than announced, reset, a flush on the audio thread.
    r.play(0.02, 0.4, true);
    r.play(0.0, 0.4, false, 2 * r.block + 16);
    r.play(0.0, 0.4, false, 2 * r.block + 16);
    r.onAudio([pl] { pl->reset(pl); });
    r.play(0.02, 0.4);
    {
        auto params = static_cast<const clap_plugin_params_t*>(pl->get_extension(pl, CLAP_EXT_PARAMS));
        r.ev.add(k70::P_BASS, 9.0);
        auto flush = [&] { params->flush(pl, &r.ev.list, &r.out.list); };
        r.onAudio(flush);
        r.ev.n = 0;
    }

    // A transport gap, then idle after half a second of silence, and resume.
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    r.play(0.02, 0.4);
    r.play(0.6, 0.0);
    r.play(0.02, 0.4);
    r.onAudio([pl] { pl->stop_processing(pl); });
}

struct Case {
    double rate;
    uint32_t block;
};

class AudioThread : public testing::TestWithParam<Case> {};

}   // namespace

TEST_P(AudioThread, NeverAllocatesLocksOrCallsTheKernel) {
    const Case c = GetParam();
    std::string err;
    auto in = clh::open_instance(K70_CLAP_PATH, PLUGIN_ID, {}, &err);
    ASSERT_TRUE(in) << err;
    ASSERT_TRUE(clh::activate(*in, c.rate, 1, c.block));
    Rig r(std::move(in), c.rate, c.block);
    rt::resetCounts();
    drive(r, c.block == 1);
    const rt::Counts n = rt::counts();
    rt::expectQuiet(n, r.audio.strict(), r.calls);
    EXPECT_GT(r.calls, 100u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, AudioThread,
                         testing::Values(Case{44100, 1}, Case{44100, 64}, Case{44100, 4096}, Case{48000, 1},
                                         Case{48000, 64}, Case{48000, 4096}, Case{192000, 1},
                                         Case{192000, 64}, Case{192000, 4096}),
                         [](const testing::TestParamInfo<Case>& i) {
                             return std::to_string(int(i.param.rate)) + "Hz_" + std::to_string(i.param.block);
                         });

// The editor open and drawing while the audio runs: a knob dragged with the pointer,
// the input-reference line clicked (which restarts the measurement on the audio
// thread), the timer redrawing, the editor closed mid-drag.
using EditorOpen = ed::Editor;

TEST_F(EditorOpen, AudioThreadNeverAllocatesLocksOrCallsTheKernel) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_TRUE(openEditor(*in, dawWindow()));
    Rig r(std::move(in), 48000, 256);
    rt::resetCounts();
    const clap_plugin_t* pl = r.pl();
    r.onAudio([pl] { pl->start_processing(pl); });
    auto playWhileTicking = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            clh::fire_timers(*r.inst);
            r.play(256.0 / 48000, 0.4);
        }
    };
    rt::dragVolumeAndResetReference(*this, playWhileTicking);
    xdo(at(ed::px(456.7), ed::px(119.3)) + " mousedown 1");
    playWhileTicking(60);
    r.inst->gui->destroy(r.inst->plugin);   // closed mid-drag: the gesture end is queued
    r.play(0.05, 0.4);
    xdo("mouseup 1");
    r.onAudio([pl] { pl->stop_processing(pl); });
    rt::expectQuiet(rt::counts(), r.audio.strict(), r.calls);
    double vol = 0;
    ASSERT_TRUE(clh::param_value(*r.inst, k70::P_VOLUME, &vol));
    EXPECT_GT(vol, 5.5) << "the drag reached the plug-in";
}
