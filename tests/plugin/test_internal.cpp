// Behaviour of the instance record that the ABI does not show directly: the input
// calibration the cores receive, the load and meter figures, and the editor queue.
#include "model/param_ids.h"
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "model/ycore.h"
#include "plugin/extensions.h"
#include "plugin/instance.h"
#include "plugin/params.h"

namespace {

struct FakeHost {
    clap_host_t host{};
    clap_host_params_t params{};
    clap_host_state_t state{};
    int flushes = 0, dirty = 0;
    FakeHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "fake";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* f = static_cast<FakeHost*>(h->host_data);
            if (std::string(id) == CLAP_EXT_PARAMS) return &f->params;
            return std::string(id) == CLAP_EXT_STATE ? &f->state : nullptr;
        };
        params.rescan = [](const clap_host_t*, clap_param_rescan_flags) {};
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t* h) { ++static_cast<FakeHost*>(h->host_data)->flushes; };
        state.mark_dirty = [](const clap_host_t* h) { ++static_cast<FakeHost*>(h->host_data)->dirty; };
    }
};

struct Events {
    std::vector<std::vector<char>> store;
    clap_output_events_t out{};
    Events() {
        out.ctx = this;
        out.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            auto* self = static_cast<Events*>(l->ctx);
            const char* b = reinterpret_cast<const char*>(e);
            self->store.emplace_back(b, b + e->size);
            return true;
        };
    }
    // "b3" gesture begin on 3, "v3=7" value, "e3" end.
    std::vector<std::string> text() const {
        std::vector<std::string> r;
        for (const auto& s : store) {
            auto h = reinterpret_cast<const clap_event_header_t*>(s.data());
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                auto v = reinterpret_cast<const clap_event_param_value_t*>(h);
                EXPECT_EQ(h->size, 56u);
                EXPECT_EQ(v->note_id, -1);
                EXPECT_EQ(v->port_index, -1);
                char buf[64];
                std::snprintf(buf, sizeof buf, "v%u=%g", v->param_id, v->value);
                r.push_back(buf);
            } else {
                auto g = reinterpret_cast<const clap_event_param_gesture_t*>(h);
                EXPECT_EQ(h->size, 20u);
                r.push_back((h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "b" : "e") +
                            std::to_string(g->param_id));
            }
        }
        return r;
    }
};

struct Rig {
    FakeHost fh;
    const clap_plugin_t* cp;
    Plugin* p;
    Rig() : cp(create(&fh.host, K70_PLUGIN_ID)), p(self(cp)) {}
    ~Rig() { cp->destroy(cp); }
    void block(std::vector<float>& l) {
        float* ch[1] = {l.data()};
        std::vector<float> o(l.size());
        float* och[1] = {o.data()};
        clap_audio_buffer_t in{}, out{};
        in.data32 = ch;
        in.channel_count = 1;
        out.data32 = och;
        out.channel_count = 1;
        clap_process_t pr{};
        pr.frames_count = uint32_t(l.size());
        pr.audio_inputs = &in;
        pr.audio_inputs_count = 1;
        pr.audio_outputs = &out;
        pr.audio_outputs_count = 1;
        pl_process(cp, &pr);
        l = o;
    }
};

std::vector<float> peakBlock(float peak, size_t n = 256) {
    std::vector<float> v(n, 0.0f);
    for (size_t i = 0; i < n; ++i) v[i] = peak * float(std::sin(0.3 * double(i)));
    v[n / 2] = peak;
    return v;
}

}   // namespace

TEST(Internal, AutoReferenceFollowsTheLoudestSample) {
    Rig r;
    ASSERT_TRUE(r.cp->activate(r.cp, 48000, 1, 256));
    const k70::YCore& c = *r.p->core[0];
    auto silent = std::vector<float>(256, 0.0f);
    r.block(silent);
    EXPECT_DOUBLE_EQ(c.levelNow, 0.1 / 0.01);   // nothing heard yet
    auto b = peakBlock(0.5f);
    r.block(b);
    EXPECT_EQ(r.p->refPeak.load(), 0.5);
    EXPECT_DOUBLE_EQ(c.tgt.level, 0.1);   // the instrument level; the reference divides it
    EXPECT_LT(c.levelNow, 0.1 / 0.01);    // on its way down
    // Quieter playing leaves the reference; within 20 ms the glide has arrived.
    for (int k = 0; k < 4; ++k) r.block(b = peakBlock(0.25f));
    EXPECT_EQ(r.p->refPeak.load(), 0.5);
    EXPECT_NEAR(c.levelNow, 0.1 / 0.5, 1e-7);

    // Samples beyond any plausible level are faults, never a peak of playing; a loud
    // but possible one counts.
    for (float stray : {65.0f, 1e30f, -1e30f, 8.0f}) {
        b = peakBlock(0.25f);
        b[100] = stray;
        r.block(b);
        EXPECT_EQ(r.p->refPeak.load(), stray == 8.0f ? 8.0 : 0.5) << stray;
    }

    // The editor's reset starts the measurement again; the scale then rises gradually.
    r.p->refPeak.store(0.0);
    r.p->refReset.store(true);
    const double before = c.levelNow;
    r.block(b = peakBlock(0.125f));
    EXPECT_DOUBLE_EQ(r.p->refPeak.load(), 0.125);
    EXPECT_GT(c.levelNow, before);
    EXPECT_LT(c.levelNow, 0.5 * 0.1 / 0.125);
}

TEST(Internal, FixedReferenceLeavesTheMeasurementAlone) {
    Rig r;
    ASSERT_TRUE(r.cp->activate(r.cp, 48000, 1, 256));
    r.p->param[k70::P_REFERENCE].store(1.0);
    r.p->param[k70::P_LEVEL].store(250.0);
    r.p->refPeak.store(0.3);
    auto b = peakBlock(0.9f);
    r.block(b);
    EXPECT_EQ(r.p->refPeak.load(), 0.3);
    EXPECT_DOUBLE_EQ(r.p->core[0]->tgt.level, 0.25);
    EXPECT_DOUBLE_EQ(r.p->core[0]->levelNow, 0.25);
}

TEST(Internal, IdleZeroesLoadAndMeter) {
    Rig r;
    ASSERT_TRUE(r.cp->activate(r.cp, 48000, 1, 4800));
    r.p->param[k70::P_POWER_AMP].store(1.0);   // power amp on: the meter has something to show
    r.p->dirty.store(true);
    auto b = peakBlock(0.8f, 4800);
    r.block(b);
    r.block(b = peakBlock(0.8f, 4800));
    EXPECT_GT(r.p->cpuLoad.load(), 0.0);
    EXPECT_GT(r.p->ampPeak.load(), 0.0);
    for (int i = 0; i < 12 && !r.p->idle.load(); ++i) {
        auto s = std::vector<float>(4800, 0.0f);
        r.block(s);
    }
    EXPECT_TRUE(r.p->idle.load());
    EXPECT_EQ(r.p->cpuLoad.load(), 0.0);
    EXPECT_EQ(r.p->ampPeak.load(), 0.0);
}

TEST(Internal, EditorQueueFramesChangesAsGestures) {
    Rig r;
    Plugin& p = *r.p;
    editorSetParam(p, k70::P_MIDDLE, 5.0);   // the value it already has: nothing
    EXPECT_EQ(r.fh.flushes, 0);
    editorGesture(p, k70::P_VOLUME, true);
    editorSetParam(p, k70::P_VOLUME, 6.0);
    editorSetParam(p, k70::P_VOLUME, 20.0);     // clamped to 10
    editorSetParam(p, k70::P_POWER_AMP, 1.0);   // another parameter during the drag: its own gesture
    editorGesture(p, k70::P_TREBLE, false);     // not the open gesture: ignored
    editorGesture(p, k70::P_BASS, true);        // a new begin ends the open one first
    editorEndOpenGesture(p);                    // the editor closes mid-drag
    editorGesture(p, 99, true);                 // no such parameter
    EXPECT_EQ(p.param[k70::P_VOLUME].load(), 10.0);
    Events ev;
    emit_gui(p, &ev.out);
    EXPECT_EQ(ev.text(),
              (std::vector<std::string>{"b1", "v1=6", "v1=10", "b11", "v11=1", "e11", "e1", "b4", "e4"}));
    EXPECT_EQ(r.fh.flushes, 6);   // every call that queued something, once
    // The state is dirty after each of the three value changes; gestures alone, the value
    // a parameter already had and the closing editor change nothing that is saved.
    EXPECT_EQ(r.fh.dirty, 3);
    EXPECT_EQ(p.dragParam, -1);
    // The audio thread never waits for the editor: while the editor holds its lock, the
    // events already queued still go out, at once and in order.
    editorSetParam(p, k70::P_MIDDLE, 7.0);
    {
        std::promise<void> locked, done;
        std::thread editor([&] {
            std::lock_guard<std::mutex> held(p.queueMutex);
            locked.set_value();
            done.get_future().wait();
        });
        locked.get_future().wait();
        Events busy;
        emit_gui(p, &busy.out);
        EXPECT_EQ(busy.text(), (std::vector<std::string>{"b3", "v3=7", "e3"}));
        done.set_value();
        editor.join();
    }
    Events later;
    emit_gui(p, &later.out);
    EXPECT_TRUE(later.store.empty());
    // A null output list discards what is queued.
    editorSetParam(p, k70::P_TREBLE, 1.0);
    emit_gui(p, nullptr);
    Events none;
    emit_gui(p, &none.out);
    EXPECT_TRUE(none.store.empty());
}

TEST(Internal, TargetMapsParameters) {
    Rig r;
    r.p->param[k70::P_VOLUME].store(0.0);
    r.p->param[k70::P_JACK].store(1.0);
    r.p->param[k70::P_SPEAKER].store(1.0);
    const k70::YSetting s = r.p->target();
    EXPECT_EQ(s.volume, 0.001);
    EXPECT_EQ(s.jack, 0.2445320496623083);
    EXPECT_TRUE(s.speaker);
    EXPECT_FALSE(s.powerAmp);
    EXPECT_DOUBLE_EQ(s.treble, 0.15);   // "Log 15 %" at half rotation
}

TEST(Internal, StatusLineSaysWhatThePortsAre) {
    Rig r;
    r.p->sampleRate = 44100.0;
    const std::string dot = " \xC2\xB7 ";
    EXPECT_EQ(statusText(*r.p), "CPU 0 % of one core" + dot + "44100 Hz" + dot + "stereo");
    const clap_audio_port_configuration_request_t monoIn{true, 0, 1, CLAP_PORT_MONO, nullptr};
    const clap_audio_port_configuration_request_t monoOut{false, 0, 1, CLAP_PORT_MONO, nullptr};
    auto cap = static_cast<const clap_plugin_configurable_audio_ports_t*>(
        r.cp->get_extension(r.cp, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    ASSERT_TRUE(cap->apply_configuration(r.cp, &monoIn, 1));
    EXPECT_EQ(statusText(*r.p), "CPU 0 % of one core" + dot + "44100 Hz" + dot + "mono in, stereo out");
    ASSERT_TRUE(cap->apply_configuration(r.cp, &monoOut, 1));
    r.p->idle.store(true);
    EXPECT_EQ(statusText(*r.p),
              "CPU 0 % of one core" + dot + "44100 Hz" + dot + "mono" + dot + "idle (silent input)");
}

TEST(Internal, EditorRingKeepsOrderAndRefusesWhenFull) {
    // A host that never flushes: the ring holds its capacity, in order, and refuses the
    // rest instead of growing; once drained it takes events again.
    EventRing<Plugin::GuiEv, 8> ring;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ring.push({i, double(i), Plugin::GUI_VALUE}));
    EXPECT_FALSE(ring.push({99, 0.0, Plugin::GUI_VALUE}));
    Plugin::GuiEv e;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(ring.pop(e));
        EXPECT_EQ(e.param, i);
    }
    EXPECT_FALSE(ring.pop(e));
    EXPECT_TRUE(ring.push({5, 1.0, Plugin::GUI_END}));
    ASSERT_TRUE(ring.pop(e));
    EXPECT_EQ(e.kind, Plugin::GUI_END);
}
