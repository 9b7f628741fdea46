// The plug-in used from two threads at once, as every host uses it: an audio thread
// that processes without pause (with automation of its own), while the main thread
// does everything a host and a user do meanwhile: the editor open and ticking, a real
// pointer dragging a knob and pressing "measure again", parameter values and texts
// read, states saved and loaded, factory presets chosen. Built under ThreadSanitizer,
// which fails the program at the first unsynchronised access between the threads;
// the checks below hold what must survive the overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../editor/editor_fixture.h"
#include "../lv2/lilv_host.h"
#include "../vst3/vst3_render.h"
#include "lv2/ports.h"
#include "model/param_ids.h"
#include "v3host/v3host.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

using namespace ed;

namespace {

constexpr double PI = 3.141592653589793;
constexpr int FRAMES = 64;
constexpr int BASS = k70::P_BASS;   // the one parameter the audio thread automates

// Two saved settings the main thread loads in turn (the amp on and off, the speaker,
// every control somewhere else).
const char* const STATE_A =
    "0=0\n1=3\n2=7\n3=2\n4=5\n5=1.5\n6=-2\n7=0\n8=3\n9=-4\n10=1\n11=1\n12=300\n13=1\n14=-6\n15=0\n999=0\n";
const char* const STATE_B =
    "0=1\n1=8\n2=1\n3=9\n4=5\n5=-3\n6=4\n7=-1\n8=0\n9=2\n10=2\n11=0\n12=80\n13=0\n14=3\n15=0\n999=0\n";
const char* const PRESETS[] = {"Driven Stack", "Clean DI", "Scooped Slap", "Vintage Fingers"};

// The lines "id=value" of a state text, by id.
std::map<std::string, std::string> lines(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// What a state load must give back at once, whatever the audio thread does: every
// setting but the automated one and the measured reference (which the playing moves).
std::map<std::string, std::string> settings(const std::string& text) {
    auto m = lines(text);
    m.erase(std::to_string(BASS));
    m.erase("999");
    return m;
}

// The audio side: a bass line in stereo, Bass automated every sixteen blocks; it stops
// when told and says whether every output sample stayed finite and in range. The first
// heard.size() output samples of the first channel are kept.
struct Player {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> bad{false};
    std::vector<float> heard;   // sized before start; the audio thread's until finish
    std::thread th;

    template <class Block>
    void start(Block block) {
        th = std::thread([this, block]() mutable {
            std::vector<float> x(FRAMES);
            uint64_t n = 0;
            for (long k = 0; !stop.load(); ++k) {
                for (float& v : x) v = float(0.3 * std::sin(2 * PI * 55.0 * double(n++) / 48000.0));
                const bool automate = k % 16 == 0;
                const double bass = (k / 16) % 2 ? 0.2 : 0.8;   // normalized
                const float* out = block(x.data(), automate, bass);
                for (int i = 0; i < FRAMES; ++i)
                    if (!(std::fabs(out[i]) < 8.0f)) bad.store(true);
                if (size_t(k + 1) * FRAMES <= heard.size())
                    std::copy(out, out + FRAMES, heard.begin() + k * FRAMES);
                blocks.fetch_add(1);
            }
        });
    }
    void finish() {
        stop.store(true);
        if (th.joinable()) th.join();
    }
    ~Player() { finish(); }
};

// A CLAP instance's block for a Player: stereo, the automation as a parameter event;
// every few blocks the host also flushes the parameters, which it does on the audio
// thread while the plug-in is active.
auto clapBlock(clh::Instance* p) {
    return [p, outL = std::vector<float>(FRAMES), outR = std::vector<float>(FRAMES), k = 0](
               const float* x, bool automate, double bass) mutable {
        if (++k % 5 == 0) clh::params_flush(*p, {});
        const float* ins[2] = {x, x};
        float* outs[2] = {outL.data(), outR.data()};
        std::vector<clh::ParamEvent> ev;
        if (automate) {
            clh::ParamEvent e;
            e.id = BASS;
            e.value = 10.0 * bass;
            ev.push_back(e);
        }
        clh::process_f32(*p, ins, 2, outs, 2, FRAMES, ev);
        return static_cast<const float*>(outL.data());
    };
}

clh::InstancePtr openClap() {
    std::string err;
    auto in = clh::open_instance(K70_CLAP_PATH, PLUGIN_ID, {}, &err);
    EXPECT_TRUE(in) << err;
    return in;
}

// The pointer: a drag on the Volume knob, then "measure again", sent in the background
// so that its events arrive while the main thread works.
void pointerInBackground() {
    const int x = px(326), y = px(122.3) + 25;
    const std::string drag = Editor::at(x, y) + " mousedown 1 " + Editor::at(x, y - 40) + " " +
                             Editor::at(x, y - 90) + " mouseup 1 sleep 0.3 " + Editor::at(960, ly(145)) +
                             " click 1 " + Editor::at(1270, 1010);
    ASSERT_EQ(std::system(("xdotool " + drag + " &").c_str()), 0);
}

// Rounds of main-thread work, a few milliseconds apart (two to three seconds in all).
constexpr int ROUNDS = 240;

}   // namespace

// The CLAP edition.
TEST_F(Editor, ClapMainThreadWorkWhileTheAudioThreadPlays) {
    clh::InstancePtr in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_TRUE(openEditor(*in, dawWindow()));
    Player player;
    player.start(clapBlock(in.get()));
    tickFor(*in, 100);
    pointerInBackground();

    const auto params = clh::param_list(*in);
    int mismatches = 0;
    size_t callbacks = 0;
    for (int rounds = 0; rounds < ROUNDS; ++rounds) {
        clh::fire_timers(*in);
        // The host answers the plug-in's requests for a main-thread callback.
        const size_t asked = clh::count_calls(in->host, clh::CallKind::RequestCallback);
        if (asked != callbacks) {
            callbacks = asked;
            clh::on_main_thread(*in);
        }
        for (const clh::ParamInfo& q : params) {
            double v = 0;
            std::string t;
            ASSERT_TRUE(clh::param_value(*in, q.id, &v));
            ASSERT_TRUE(clh::value_to_text(*in, q.id, v, &t));
        }
        clh::latency(*in);
        if (rounds % 4 == 0) {
            const std::string s = rounds % 8 ? STATE_A : STATE_B;
            ASSERT_TRUE(clh::load_state(*in, s));
            std::string back;
            ASSERT_TRUE(clh::save_state(*in, &back));
            mismatches += settings(back) != settings(s);
        }
        if (rounds % 6 == 3) {
            std::string err;
            ASSERT_TRUE(clh::load_preset_by_name(*in, PRESETS[(rounds / 6) % 4], &err)) << err;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    tickFor(*in, 200);
    player.finish();

    EXPECT_FALSE(player.bad.load());
    EXPECT_EQ(mismatches, 0);
    // The two threads did overlap: thousands of blocks while the main thread worked.
    EXPECT_GT(player.blocks.load(), 1000);
    // The editor's gestures reached the host as a modified project.
    EXPECT_GE(clh::count_calls(in->host, clh::CallKind::StateMarkDirty), 1u);
    // Nothing of the overlap stays behind: a state loaded now reads back as it was.
    ASSERT_TRUE(clh::load_state(*in, STATE_A));
    std::string back;
    ASSERT_TRUE(clh::save_state(*in, &back));
    EXPECT_EQ(back, STATE_A);
    in->gui->destroy(in->plugin);
}

// The VST3 edition: the controller and its editor on the host's UI thread, the
// processor on the audio thread.
TEST_F(Editor, Vst3ControllerAndEditorWorkWhileTheAudioThreadPlays) {
    std::string err;
    v3h::InstancePtr in = v3h::openInstance(K70_VST3_BUNDLE, &err);
    ASSERT_TRUE(in) << err;
    ASSERT_EQ(v3h::setup(*in, 48000, FRAMES), V3_OK);
    ASSERT_EQ(v3h::activate(*in), V3_OK);
    v3_plugin_view** view = v3h::createView(*in);
    ASSERT_TRUE(view);
    auto& vt = v3h::vt<v3_plugin_view_cpp>(view);
    v3h::Frame frame;
    ASSERT_EQ(vt.view.set_frame(view, frame.get()), V3_OK);
    const Window parent = dawWindow();
    ASSERT_EQ(vt.view.attached(view, reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"), V3_OK);

    Player player;
    v3h::Instance* p = in.get();
    auto block = std::make_shared<v3h::Block>();
    auto outL = std::make_shared<std::vector<float>>(FRAMES),
         outR = std::make_shared<std::vector<float>>(FRAMES);
    player.start([p, block, outL, outR](const float* x, bool automate, double bass) {
        block->inCh[0] = block->inCh[1] = const_cast<float*>(x);
        block->outCh[0] = outL->data();
        block->outCh[1] = outR->data();
        block->changes.clear();
        if (automate) block->changes.add(BASS, 0, bass);
        block->run(*p, FRAMES, 2, 2);
        return static_cast<const float*>(outL->data());
    });
    for (int k = 0; k < 3; ++k) {
        frame.fire();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    pointerInBackground();

    const auto params = v3h::params(*in);
    const uint32_t program = vr::programParam(*in);
    int mismatches = 0;
    for (int rounds = 0; rounds < ROUNDS; ++rounds) {
        frame.fire();
        for (const v3h::ParamInfo& q : params) {
            std::string t;
            ASSERT_TRUE(v3h::valueText(*in, q.id, v3h::getNormalized(*in, q.id), &t));
        }
        // The user turns Treble on the host's generic controls.
        ASSERT_EQ(v3h::setNormalized(*in, k70::P_TREBLE, (rounds % 10) / 10.0), V3_OK);
        if (rounds % 4 == 0) {
            const std::string s = rounds % 8 ? STATE_A : STATE_B;
            // The host restores a project: the component, then the controller.
            ASSERT_EQ(v3h::setState(*in, s), V3_OK);
            ASSERT_EQ(v3h::setControllerComponentState(*in, s), V3_OK);
            std::string back;
            ASSERT_TRUE(v3h::getState(*in, &back));
            mismatches += settings(back) != settings(s);
        }
        if (rounds % 6 == 3) {
            ASSERT_EQ(v3h::setNormalized(*in, program, v3h::toNormalized(*in, program, (rounds / 6) % 12)),
                      V3_OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    for (int k = 0; k < 6; ++k) {
        frame.fire();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    player.finish();

    EXPECT_FALSE(player.bad.load());
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(player.blocks.load(), 1000);
    EXPECT_GE(in->handler.count(v3h::HandlerCall::Dirty), 1u);
    ASSERT_EQ(v3h::setState(*in, STATE_A), V3_OK);
    std::string back;
    ASSERT_TRUE(v3h::getState(*in, &back));
    EXPECT_EQ(back, STATE_A);
    vt.view.removed(view);
    vt.view.set_frame(view, nullptr);
    v3h::release(view);
}

// The LV2 edition: the plug-in running on the audio thread, its editor with instance
// access (it reads the running plug-in's live figures and restarts its input
// measurement) on the host's UI thread, and the host saving the state meanwhile, as it
// may while the plug-in runs.
TEST_F(Editor, Lv2EditorWithInstanceAccessAndStateSavesWhileTheAudioThreadPlays) {
    lh::World world(K70_LV2_BUNDLE, K70_LV2_SO);
    lh::Instance dsp(world, k70lv2::URI_STEREO, 48000, FRAMES);
    ASSERT_TRUE(dsp.ok());

    void* so = dlopen(K70_LV2_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(so) << dlerror();
    auto get = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(so, "lv2ui_descriptor"));
    ASSERT_TRUE(get);
    const LV2UI_Descriptor* desc = get(0);
    ASSERT_TRUE(desc);
    float rate = 48000.0f;
    std::vector<LV2_Options_Option> options = {
        {LV2_OPTIONS_INSTANCE, 0, world.urid(LV2_PARAMETERS__sampleRate), sizeof(float),
         world.urid(LV2_ATOM__Float), &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const Window parent = dawWindow();
    LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(parent))};
    LV2_Feature mapF{LV2_URID__map, &world.urid.map};
    LV2_Feature optF{LV2_OPTIONS__options, options.data()};
    LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
    LV2_Feature accessF{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp.inst)};
    const LV2_Feature* features[] = {&parentF, &mapF, &optF, &idleF, &accessF, nullptr};
    // The editor's port writes, which this host leaves unapplied (the ports are the
    // audio thread's here); counted so the drag shows it reached the editor.
    int writes = 0;
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = desc->instantiate(
        desc, k70lv2::URI_STEREO, "",
        [](LV2UI_Controller c, uint32_t, uint32_t, uint32_t, const void*) { ++*static_cast<int*>(c); },
        &writes, &widget, features);
    ASSERT_TRUE(ui);
    auto idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
    ASSERT_TRUE(idle);
    for (uint32_t i = 0; i < k70::N_PARAMS; ++i) desc->port_event(ui, i, sizeof(float), 0, &dsp.control[i]);

    // Mapped before the threads start: from then on the map is only read.
    for (const char* uri : {LV2_ATOM__Sequence, LV2_ATOM__Object, LV2_STATE__StateChanged}) world.urid(uri);
    Player player;
    lh::Instance* p = &dsp;
    std::atomic<int> changed{0};
    std::atomic<int>* c = &changed;
    player.start([p, c](const float* x, bool automate, double bass) {
        for (auto& in : p->audioIn) std::copy(x, x + FRAMES, in.begin());
        if (automate) p->control[BASS] = float(10.0 * bass);
        p->run(FRAMES);
        if (p->stateChangedEvents() > 0) c->fetch_add(1);
        return static_cast<const float*>(p->audioOut[0].data());
    });
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(idle->idle(ui), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    pointerInBackground();

    const auto defaults = settings(
        "0=0\n1=5\n2=5\n3=5\n4=5\n5=0\n6=0\n7=0\n8=0\n9=0\n10=0\n11=0\n12=100\n13=0\n14=0\n15=0\n999=0\n");
    const uint32_t textKey = world.urid(k70lv2::URI_STATE_TEXT);
    int mismatches = 0;
    for (int rounds = 0; rounds < ROUNDS; ++rounds) {
        EXPECT_EQ(idle->idle(ui), 0);
        // The host shows the editor the values of its ports (the editor's own moves
        // come back to it this way).
        const float treble = float(rounds % 11);
        desc->port_event(ui, k70::P_TREBLE, sizeof treble, 0, &treble);
        if (rounds % 4 == 0) {
            const auto st = dsp.save();
            const auto it = st.find(textKey);
            ASSERT_NE(it, st.end());
            auto m = lines(it->second.value);
            ASSERT_EQ(m.count("999"), 1u) << it->second.value;
            mismatches += settings(it->second.value) != defaults;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(idle->idle(ui), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    player.finish();
    desc->cleanup(ui);

    EXPECT_FALSE(player.bad.load());
    // The host never applied the editor's writes: the plug-in kept its ports' settings.
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(writes, 0);
    EXPECT_GT(player.blocks.load(), 1000);
    // "Measure again" reached the running plug-in: a run told the host that the saved
    // state changed.
    EXPECT_GE(changed.load(), 1);
}

// Hosts run their instances on the threads of a pool, several at once: two instances
// play on threads of their own while the main thread makes, activates, runs and
// destroys others at other rates and chooses presets on one of the two, and a process
// with hosts of its own on other threads (a bridge, a scanner) activates one more at
// the same time. The other one plays, bit for bit, what it plays alone.
TEST(Instances, PlayOnThreadsOfTheirOwnAsTheyWouldAlone) {
    constexpr long BLOCKS = 1500;
    clh::InstancePtr a = openClap(), b = openClap();
    ASSERT_TRUE(a && b);
    for (clh::Instance* in : {a.get(), b.get()}) ASSERT_TRUE(clh::activate(*in, 48000, 1, FRAMES));
    // Free of the wall clock: a late block is no pause of the transport.
    ASSERT_TRUE(clh::set_render_offline(*a, true));
    Player pa, pb;
    pa.heard.assign(size_t(BLOCKS) * FRAMES, 0.0f);
    pa.start(clapBlock(a.get()));
    pb.start(clapBlock(b.get()));
    const double rates[] = {44100, 96000, 48000, 192000};
    for (int round = 0; round < 24 || pa.blocks.load() < BLOCKS; ++round) {
        bool alsoActivated = false;
        std::thread also([&] {
            clh::InstancePtr d = openClap();
            alsoActivated = d && clh::activate(*d, rates[(round + 1) % 4] * (1 + round / 4 % 3), 1, 256);
        });
        clh::InstancePtr c = openClap();
        const bool activated = c && clh::activate(*c, rates[round % 4], 1, 256);
        also.join();
        ASSERT_TRUE(activated);
        ASSERT_TRUE(alsoActivated);
        if (round % 2) {
            ASSERT_TRUE(clh::load_preset_by_name(*c, PRESETS[round % 4]));
        }
        std::vector<float> x(256, 0.1f), y0(256), y1(256);
        const float* ins[2] = {x.data(), x.data()};
        float* outs[2] = {y0.data(), y1.data()};
        for (int k = 0; k < 8; ++k) clh::process_f32(*c, ins, 2, outs, 2, 256);
        c.reset();
        ASSERT_TRUE(clh::load_preset_by_name(*b, PRESETS[round % 4]));
    }
    pa.finish();
    pb.finish();
    EXPECT_FALSE(pa.bad.load());
    EXPECT_FALSE(pb.bad.load());

    clh::InstancePtr solo = openClap();
    ASSERT_TRUE(solo);
    ASSERT_TRUE(clh::activate(*solo, 48000, 1, FRAMES));
    ASSERT_TRUE(clh::set_render_offline(*solo, true));
    Player alone;
    alone.heard.assign(pa.heard.size(), 0.0f);
    alone.start(clapBlock(solo.get()));
    while (alone.blocks.load() < BLOCKS) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    alone.finish();
    size_t differ = 0;
    for (size_t i = 0; i < pa.heard.size(); ++i) differ += pa.heard[i] != alone.heard[i];
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(*std::max_element(alone.heard.begin(), alone.heard.end()), 0.001f);
}
