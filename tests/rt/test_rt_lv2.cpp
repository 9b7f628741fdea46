// The LV2 edition's audio thread never allocates, locks or calls the kernel either: the bundle's shared
// object is loaded as an LV2 host loads it, and every run call goes to the watched
// audio thread while the test moves every control port, restarts the input
// measurement, saves state from another thread while the audio runs (LV2 allows it),
// restores state between blocks, leaves a transport gap, goes idle and resumes, and
// runs blocks longer than announced; and again with the editor open with instance
// access, dragged with the pointer and ticking.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../editor/editor_fixture.h"
#include "audio_thread.h"
#include "counters.h"
#include "expect_quiet.h"
#include "editor_gestures.h"
#include "lv2/ports.h"
#include "plugin/params.h"

namespace {

constexpr double PI = 3.141592653589793;

// URIs to URIDs for the plug-in's features (used outside the audio thread only).
struct Urids {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto* m = static_cast<Urids*>(h);
                         for (size_t i = 0; i < m->uris.size(); ++i)
                             if (m->uris[i] == uri) return LV2_URID(i + 1);
                         m->uris.push_back(uri);
                         return LV2_URID(m->uris.size());
                     }};
    LV2_URID operator()(const char* uri) { return map.map(map.handle, uri); }
};

// One stereo LV2 instance driven from the watched audio thread.
struct Lv2Rig {
    void* so = nullptr;
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    Urids urid;
    int32_t maxBlock;
    std::vector<LV2_Options_Option> options;
    float ports[k70lv2::PORT_AUDIO] = {};
    std::vector<float> in[2], out[2];
    // The notify port's sequence buffer; its capacity is set again before every run.
    alignas(8) uint8_t notify[256] = {};
    uint32_t stateChanged = 0;   // state:StateChanged events read from it
    float freewheel = 0.0f;      // the host's free-wheeling port
    rt::AudioThread audio;
    double rate;
    uint32_t block;
    uint64_t t = 0, calls = 0;

    Lv2Rig(double r, uint32_t b) : maxBlock(int32_t(b)), rate(r), block(b) {
        so = dlopen(K70_LV2_SO, RTLD_NOW | RTLD_LOCAL);
        if (!so) return;
        auto get = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(so, "lv2_descriptor"));
        d = get ? get(0) : nullptr;
        if (!d) return;
        options = {{LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    urid(LV2_ATOM__Int), &maxBlock},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature mapF{LV2_URID__map, &urid.map};
        LV2_Feature optF{LV2_OPTIONS__options, options.data()};
        const LV2_Feature* f[] = {&mapF, &optF, nullptr};
        h = d->instantiate(d, rate, "", f);
        if (!h) return;
        for (int id = 0; id < k70::N_PARAMS; ++id) ports[id] = float(PD[id].def);
        for (uint32_t p = 0; p < k70lv2::PORT_AUDIO; ++p) d->connect_port(h, p, &ports[p]);
        for (int c = 0; c < 2; ++c) {
            in[c].assign(4 * b + 64, 0.0f);
            out[c].assign(4 * b + 64, 0.0f);
            d->connect_port(h, k70lv2::audioIn(uint32_t(c)), in[c].data());
            d->connect_port(h, k70lv2::audioOut(2, uint32_t(c)), out[c].data());
        }
        d->connect_port(h, k70lv2::notifyPort(2), notify);
        d->connect_port(h, k70lv2::freewheelPort(2), &freewheel);
        d->activate(h);
    }
    ~Lv2Rig() {
        if (h) {
            d->deactivate(h);
            d->cleanup(h);
        }
        if (so) dlclose(so);
    }
    bool ok() const { return h != nullptr; }

    // Seconds of a bass tone in blocks of `frames` (the announced block by default).
    void play(double seconds, double amp, uint32_t frames = 0) {
        const uint64_t total = uint64_t(seconds * rate);
        uint64_t done = 0;
        do {
            const uint32_t n = frames ? frames : block;
            for (uint32_t i = 0; i < n; ++i) {
                const double x = amp * std::sin(2 * PI * 55.0 * double(t + i) / rate);
                in[0][i] = float(x);
                in[1][i] = float(0.7 * x);
            }
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(notify);
            seq->atom.size = sizeof notify - sizeof(LV2_Atom);
            auto job = [this, n] { d->run(h, n); };
            audio.run(job);
            LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
                const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (ev->body.type == urid(LV2_ATOM__Object) && obj->body.otype == urid(LV2_STATE__StateChanged))
                    ++stateChanged;
            }
            t += n;
            done += n;
            ++calls;
        } while (done < total);
    }

    const LV2_State_Interface* state() const {
        return static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    }
};

struct Saved {
    std::string text;
    uint32_t type = 0;
};
LV2_State_Status storeText(LV2_State_Handle sh, uint32_t, const void* v, size_t n, uint32_t type, uint32_t) {
    static_cast<Saved*>(sh)->text.assign(static_cast<const char*>(v), n);
    static_cast<Saved*>(sh)->type = type;
    return LV2_STATE_SUCCESS;
}
const void* retrieveText(LV2_State_Handle sh, uint32_t, size_t* n, uint32_t* type, uint32_t* flags) {
    const Saved& s = *static_cast<const Saved*>(sh);
    *n = s.text.size();
    *type = s.type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return s.text.data();
}

void drive(Lv2Rig& r, bool quick) {
    r.play(0.05, 0.3);
    // Every control port end to end, then gliding and switching block by block.
    for (int id = 0; id < k70::N_PARAMS; ++id) {
        r.ports[id] = float(PD[id].max);
        r.play(0.01, 0.3);
        r.ports[id] = float(PD[id].min);
        r.play(0.01, 0.3);
        r.ports[id] = float(PD[id].def);
    }
    const int steps = quick ? 20 : 60;
    for (int k = 0; k < steps; ++k) {
        r.ports[k70::P_TREBLE] = float(10.0 * k / steps);
        r.ports[k70::P_EQ320] = float(-5.0 + 10.0 * k / steps);
        r.ports[k70::P_POWER_AMP] = float(k % 2);
        r.play(0.004, 0.5);
    }
    // The input measurement restarted through its port.
    r.ports[k70lv2::PORT_RESET_REF] = 1;
    r.play(0.01, 0.2);
    r.ports[k70lv2::PORT_RESET_REF] = 0;
    r.play(0.01, 0.2);

    // State saved from another thread while the audio runs; restored between blocks.
    Saved saved;
    std::thread saver([&] {
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(r.state()->save(r.h, storeText, &saved, LV2_STATE_IS_POD, nullptr), LV2_STATE_SUCCESS);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    r.play(0.06, 0.4);
    saver.join();
    EXPECT_EQ(r.state()->restore(r.h, retrieveText, &saved, 0, nullptr), LV2_STATE_SUCCESS);
    r.play(0.02, 0.4);

    // Blocks longer than announced, a transport gap, idle after half a second of
    // silence, and resume.
    r.play(0.0, 0.4, 2 * r.block + 16);
    r.play(0.0, 0.4, 4 * r.block + 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    r.play(0.02, 0.4);
    r.play(0.6, 0.0);
    r.play(0.02, 0.4);
    // An export: free-wheeling, with a pause of the host's between blocks, and back.
    r.freewheel = 1.0f;
    r.play(0.02, 0.4);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    r.play(0.02, 0.4);
    r.freewheel = 0.0f;
    r.play(0.02, 0.4);
}

struct Case {
    double rate;
    uint32_t block;
};

class Lv2AudioThread : public testing::TestWithParam<Case> {};

}   // namespace

TEST_P(Lv2AudioThread, NeverAllocatesLocksOrCallsTheKernel) {
    const Case c = GetParam();
    Lv2Rig r(c.rate, c.block);
    ASSERT_TRUE(r.ok());
    rt::resetCounts();
    drive(r, c.block == 1);
    const rt::Counts n = rt::counts();
    rt::expectQuiet(n, r.audio.strict(), r.calls, "run calls");
    EXPECT_GT(r.calls, 100u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Lv2AudioThread,
                         testing::Values(Case{44100, 1}, Case{48000, 64}, Case{48000, 4096},
                                         Case{192000, 64}),
                         [](const testing::TestParamInfo<Case>& i) {
                             return std::to_string(int(i.param.rate)) + "Hz_" + std::to_string(i.param.block);
                         });

// The editor open with instance access while the audio runs: ticking, a knob dragged
// with the pointer (its port writes reach the ports between blocks, as a host passes
// them on), "measure again" clicked (straight into the audio side, which tells the host
// on its notify port that the state changed: once, and for nothing else).
using Lv2EditorOpen = ed::Editor;

TEST_F(Lv2EditorOpen, AudioThreadNeverAllocatesLocksOrCallsTheKernel) {
    Lv2Rig r(48000, 256);
    ASSERT_TRUE(r.ok());
    auto getUi = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(r.so, "lv2ui_descriptor"));
    ASSERT_TRUE(getUi);
    const LV2UI_Descriptor* ud = getUi(0);
    struct Pending {
        float value[k70::N_PARAMS];
        bool set[k70::N_PARAMS] = {};
    } pending{};
    LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(dawWindow()))};
    LV2_Feature accessF{LV2_INSTANCE_ACCESS_URI, r.h};
    LV2_Feature mapF{LV2_URID__map, &r.urid.map};
    const LV2_Feature* f[] = {&parentF, &accessF, &mapF, nullptr};
    LV2UI_Widget w = nullptr;
    LV2UI_Handle ui = ud->instantiate(
        ud, k70lv2::URI_STEREO, "",
        [](LV2UI_Controller c, uint32_t port, uint32_t, uint32_t, const void* v) {
            auto* p = static_cast<Pending*>(c);
            if (port < k70::N_PARAMS) {
                p->value[port] = *static_cast<const float*>(v);
                p->set[port] = true;
            }
        },
        &pending, &w, f);
    ASSERT_TRUE(ui);
    auto idle = static_cast<const LV2UI_Idle_Interface*>(ud->extension_data(LV2_UI__idleInterface));
    ASSERT_TRUE(idle);

    rt::resetCounts();
    auto playWhileTicking = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            idle->idle(ui);
            for (int id = 0; id < k70::N_PARAMS; ++id)
                if (pending.set[id]) {
                    r.ports[id] = pending.value[id];
                    pending.set[id] = false;
                }
            r.play(256.0 / 48000, 0.4);
        }
    };
    rt::dragVolumeAndResetReference(*this, playWhileTicking);
    ud->cleanup(ui);
    r.play(0.05, 0.4);
    const rt::Counts n = rt::counts();
    rt::expectQuiet(n, r.audio.strict(), r.calls, "run calls");
    EXPECT_GT(r.ports[k70::P_VOLUME], 5.5f) << "the drag reached the port";
    EXPECT_EQ(r.stateChanged, 1u) << "the click reached the host as a state change";
}
