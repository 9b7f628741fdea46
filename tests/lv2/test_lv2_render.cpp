// The LV2 edition is the same instrument as the CLAP plug-in: the same phrase with
// the same settings at the same block size gives the same bits, and a state saved by
// either edition restores the same sound in the other.
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

#include "lv2_render.h"
#include "lv2/ports.h"
#include "model/param_ids.h"

namespace {

using namespace lr;

lh::World& world() {
    static lh::World w(K70_LV2_BUNDLE, K70_LV2_SO);
    return w;
}

// Settings on every kind of control, and a change in the middle of the phrase.
const std::vector<Change> STEREO_SETTINGS = {
    {0,
     {{"volume", k70::P_VOLUME, 7},
      {"treble", k70::P_TREBLE, 3},
      {"middle", k70::P_MIDDLE, 6.5},
      {"bass", k70::P_BASS, 8},
      {"eq_60hz", k70::P_EQ60, 2.5},
      {"eq_640hz", k70::P_EQ640, -3},
      {"power_amp", k70::P_POWER_AMP, 1},
      {"speaker", k70::P_SPEAKER, 1},
      {"instrument_level", k70::P_LEVEL, 250}}},
    {300, {{"volume", k70::P_VOLUME, 3}, {"eq_150hz", k70::P_EQ150, 4}}},
};
const std::vector<Change> MONO_SETTINGS = {
    {0,
     {{"input_jack", k70::P_JACK, 1},
      {"pot_taper", k70::P_TAPER, 2},
      {"output_level", k70::P_OUTPUT, -6},
      {"input_reference", k70::P_REFERENCE, 1},
      {"power_amp", k70::P_POWER_AMP, 1},
      {"instrument_level", k70::P_LEVEL, 1200},
      {"eq_1250hz", k70::P_EQ1250, 5}}},
    {500, {{"output_level", k70::P_OUTPUT, 6}, {"pot_taper", k70::P_TAPER, 1}, {"bass", k70::P_BASS, 0.5}}},
};

struct Case {
    const char* uri;
    uint32_t channels;
    uint32_t block;
    const std::vector<Change>* changes;
};

TEST(Lv2Render, SamePhraseSameSettingsSameBitsAsTheClapPlugin) {
    const Case cases[] = {
        {STEREO, 2, 256, &STEREO_SETTINGS},
        {MONO, 1, 100, &MONO_SETTINGS},
        {STEREO, 2, 37, &MONO_SETTINGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " block " + std::to_string(c.block));
        const Channels in = phrase(c.channels);
        const Channels lv2 = renderLv2(world(), c.uri, in, c.block, *c.changes);
        const Channels clap = renderClap(in, c.block, *c.changes);
        ASSERT_EQ(lv2.size(), c.channels);
        EXPECT_EQ(firstDifference(lv2, clap), "");
        // The amp did something: a level of its own, not the input's.
        EXPECT_GT(peak(lv2), 0.01);
        EXPECT_NE(firstDifference(lv2, in), "");
    }
}

TEST(Lv2Render, HostBuffersSharedBetweenInputAndOutputGiveTheSameSound) {
    const Channels in = phrase(2);
    EXPECT_EQ(firstDifference(renderLv2(world(), STEREO, in, 256, STEREO_SETTINGS, 0, true),
                              renderLv2(world(), STEREO, in, 256, STEREO_SETTINGS)),
              "");
}

// A host whose blocks are longer than the block length it announced through its
// options: the same as a CLAP host doing the same.
TEST(Lv2Render, BlocksLongerThanAnnouncedSoundAsInTheClapPlugin) {
    const Channels in = phrase(2);
    EXPECT_EQ(firstDifference(renderLv2(world(), STEREO, in, 1024, STEREO_SETTINGS, 256),
                              renderClap(in, 1024, STEREO_SETTINGS, 256)),
              "");
}

// The state text of an instance, as the LV2 state stores it.
std::string lv2Text(lh::Instance& p) {
    auto st = p.save();
    auto it = st.find(world().urid(k70lv2::URI_STATE_TEXT));
    if (it == st.end()) return "";
    EXPECT_EQ(it->second.type, world().urid(LV2_ATOM__String));
    std::string t = it->second.value;
    EXPECT_FALSE(t.empty());
    if (!t.empty()) {
        EXPECT_EQ(t.back(), '\0');   // an atom:String ends in its NUL
        t.pop_back();
    }
    return t;
}

std::map<uint32_t, lh::Instance::Stored> lv2State(const std::string& text) {
    return {{world().urid(k70lv2::URI_STATE_TEXT), {world().urid(LV2_ATOM__String), text + '\0'}}};
}

// The default settings' state text with the measured peak `ref`.
std::string defaultText(const char* ref) {
    return std::string(
               "0=0\n1=5\n2=5\n3=5\n4=5\n5=0\n6=0\n7=0\n8=0\n9=0\n10=0\n11=0\n12=100\n13=0\n14=0\n15="
               "0\n999=") +
           ref + "\n";
}

void setPorts(lh::Instance& p, const std::vector<Set>& sets) {
    for (const Set& s : sets) p.port(s.symbol) = float(s.value);
}

// The settings of the state tests: the input reference on auto, so that the measured
// peak (key 999) decides the gain.
const std::vector<Set> STATE_SETS = {{"volume", k70::P_VOLUME, 6},
                                     {"power_amp", k70::P_POWER_AMP, 1},
                                     {"instrument_level", k70::P_LEVEL, 400},
                                     {"eq_320hz", k70::P_EQ320, -2}};

TEST(Lv2State, ClapStateRestoresTheSameSoundInTheLv2Edition) {
    const Channels in = phrase(2);
    clh::InstancePtr a = openClap(2, 256);
    ASSERT_TRUE(a);
    runClap(*a, in, 256, {{0, STATE_SETS}});   // plays the phrase: measures its peak
    std::string text;
    ASSERT_TRUE(clh::save_state(*a, &text));
    ASSERT_NE(text.find("\n999=0.5\n"), std::string::npos) << text;

    lh::Instance b(world(), STEREO, RATE, 256);
    ASSERT_TRUE(b.ok());
    setPorts(b, STATE_SETS);
    ASSERT_EQ(b.restore(lv2State(text)), LV2_STATE_SUCCESS);
    const Channels lv2 = runLv2(b, in, 256);

    clh::InstancePtr c = openClap(2, 256);
    ASSERT_TRUE(clh::load_state(*c, text));
    EXPECT_EQ(firstDifference(lv2, runClap(*c, in, 256)), "");
    // Without the measured peak the start of the phrase sounds different.
    EXPECT_NE(firstDifference(lv2, renderLv2(world(), STEREO, in, 256, {{0, STATE_SETS}})), "");
}

TEST(Lv2State, Lv2StateRestoresTheSameSoundInTheClapEdition) {
    const Channels in = phrase(1);
    lh::Instance a(world(), MONO, RATE, 128);
    ASSERT_TRUE(a.ok());
    setPorts(a, STATE_SETS);
    runLv2(a, in, 128);
    const std::string text = lv2Text(a);
    // The text holds the ports' values and the measured peak.
    EXPECT_NE(text.find("\n1=6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n12=400\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n999=0.5\n"), std::string::npos) << text;

    clh::InstancePtr b = openClap(1, 128);
    ASSERT_TRUE(clh::load_state(*b, text));
    const Channels clap = runClap(*b, in, 128);

    lh::Instance c(world(), MONO, RATE, 128);
    setPorts(c, STATE_SETS);
    ASSERT_EQ(c.restore(lv2State(text)), LV2_STATE_SUCCESS);
    EXPECT_EQ(firstDifference(runLv2(c, in, 128), clap), "");
}

// After a restore the host's ports rule: what plays and what is saved next are the
// port values, never a text the host does not show.
TEST(Lv2State, PortValuesRuleOverTheRestoredText) {
    const Channels in = phrase(2), silence(2, std::vector<float>(2560));
    const std::string text =
        "0=0\n1=2\n2=9\n3=5\n4=5\n5=0\n6=0\n7=0\n8=0\n9=0\n10=2\n11=0\n12=100\n13=1\n14=0\n15=0\n999=0.25\n";
    lh::Instance p(world(), STEREO, RATE, 256);
    ASSERT_TRUE(p.ok());
    setPorts(p, STATE_SETS);
    runLv2(p, silence, 256);   // the ports have been applied once already
    ASSERT_EQ(p.restore(lv2State(text)), LV2_STATE_SUCCESS);
    const Channels lv2 = runLv2(p, in, 256);

    // The CLAP plug-in with the same history, given the text and then every port value.
    std::vector<Set> ports;
    for (uint32_t i = 0; i < k70::N_PARAMS; ++i) ports.push_back({"", i, p.control[i]});
    clh::InstancePtr c = openClap(2, 256);
    runClap(*c, silence, 256, {{0, STATE_SETS}});
    ASSERT_TRUE(clh::load_state(*c, text));
    EXPECT_EQ(firstDifference(lv2, runClap(*c, in, 256, {{0, ports}})), "");

    const std::string saved = lv2Text(p);
    EXPECT_NE(saved.find("\n1=6\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n2=5\n"), std::string::npos) << saved;   // the port's default, not 9
    EXPECT_NE(saved.find("\n13=0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n999=0.5\n"), std::string::npos) << saved;   // measured anew from 0.25
}

// Saved before any audio ran (a host with its engine stopped): the text is what the
// ports say.
TEST(Lv2State, StateSavedBeforeAnyAudioHoldsThePortValues) {
    lh::Instance p(world(), STEREO, RATE, 64);
    ASSERT_TRUE(p.ok());
    lilv_instance_deactivate(p.inst);
    setPorts(p, STATE_SETS);
    const std::string text = lv2Text(p);
    EXPECT_NE(text.find("\n1=6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n7=-2\n"), std::string::npos) << text;
    lilv_instance_activate(p.inst);
}

// A session that saved the reset port up restores it up: that is no click, and the
// restored peak stays.
TEST(Lv2State, ResetPortRestoredHighKeepsTheRestoredPeak) {
    lh::Instance p(world(), MONO, RATE, 256);
    ASSERT_TRUE(p.ok());
    p.port("reset_reference") = 1;
    ASSERT_EQ(p.restore(lv2State(defaultText("0.5"))), LV2_STATE_SUCCESS);
    std::fill(p.audioIn[0].begin(), p.audioIn[0].end(), 0.1f);
    p.run(256);
    EXPECT_NEAR(p.port("input_peak"), 20 * std::log10(0.5), 1e-4);
}

TEST(Lv2State, StateWithoutTheTextKeepsTheInstanceAndRefusesAnotherType) {
    lh::Instance p(world(), STEREO, RATE, 64);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.restore({}), LV2_STATE_SUCCESS);
    EXPECT_EQ(p.restore({{world().urid(k70lv2::URI_STATE_TEXT), {world().urid(LV2_ATOM__Int), "1234"}}}),
              LV2_STATE_ERR_BAD_TYPE);
}

TEST(Lv2Ports, OutputPortsShowLatencyPeaksLoadAndIdle) {
    lh::Instance p(world(), STEREO, RATE, 480);
    ASSERT_TRUE(p.ok());
    p.port("power_amp") = 1;
    const Channels in = phrase(2);   // peak 0.5 (-6.02 dBFS)
    runLv2(p, in, 480);
    clh::InstancePtr c = openClap(2, 480);
    EXPECT_EQ(p.port("latency"), float(clh::latency(*c)));
    EXPECT_NEAR(p.port("input_peak"), 20.0 * std::log10(0.5), 1e-4);
    EXPECT_GT(p.port("amp_peak"), 0.0f);
    EXPECT_GT(p.port("load"), 0.0f);
    EXPECT_EQ(p.port("idle"), 0.0f);

    // Half a second of silence and more: the amp rests.
    runLv2(p, Channels(2, std::vector<float>(48000)), 480);
    EXPECT_EQ(p.port("idle"), 1.0f);
    EXPECT_EQ(p.port("amp_peak"), 0.0f);
}

// A rising edge on the reset port starts the measurement of the input peak again,
// once: holding the port up does not keep resetting it.
TEST(Lv2Ports, ResetPortMeasuresTheInputPeakAgainOnItsRisingEdge) {
    lh::Instance p(world(), MONO, RATE, 256);
    ASSERT_TRUE(p.ok());
    auto level = [&](float amp) {
        std::fill(p.audioIn[0].begin(), p.audioIn[0].end(), amp);
        p.run(256);
        return p.port("input_peak");
    };
    EXPECT_NEAR(level(0.5f), 20 * std::log10(0.5), 1e-4);
    p.port("reset_reference") = 1;
    EXPECT_NEAR(level(0.25f), 20 * std::log10(0.25), 1e-4);
    EXPECT_NEAR(level(0.1f), 20 * std::log10(0.25), 1e-4);
    p.port("reset_reference") = 0;
    EXPECT_NEAR(level(0.1f), 20 * std::log10(0.25), 1e-4);
    p.port("reset_reference") = 1;
    EXPECT_NEAR(level(0.0f), k70lv2::INPUT_PEAK_FLOOR_DB, 1e-4);
}

// A host that free-wheels (an export, a bounce) says so on the designated port; its
// pauses between runs are then no gaps in the audio, and the tail of what came before
// rings on as without a pause. Playing in real time, the same pause restarts the circuit.
TEST(Lv2Ports, FreeWheelingTakesNoPauseForAGap) {
    const Channels all = phrase(1);
    const size_t half = all[0].size() / 2 / 256 * 256;
    const Channels a = {std::vector<float>(all[0].begin(), all[0].begin() + long(half))};
    const Channels b = {std::vector<float>(all[0].begin() + long(half), all[0].end())};
    auto run = [&](float freewheel, bool pause) {
        lh::Instance p(world(), MONO, RATE, 256);
        EXPECT_TRUE(p.ok());
        EXPECT_EQ(p.portIndex("freewheel"), k70lv2::freewheelPort(1));
        p.port("freewheel") = freewheel;
        runLv2(p, a, 256);
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(260));
        return runLv2(p, b, 256);
    };
    const Channels steady = run(0, false);
    EXPECT_EQ(firstDifference(run(1, true), steady), "");
    EXPECT_NE(firstDifference(run(0, true), steady), "");
}

// The notify port reports only what the host cannot see for itself: a control moved, a
// pulse on the reset port or a state restored by the host leaves it an empty sequence
// after every run, in mono and in stereo. (The editor's "measure again" with instance
// access, which the host cannot see, is the editor tests' case.)
TEST(Lv2Ports, NotifyPortStaysEmptyForWhatTheHostDidItself) {
    for (const char* uri : {STEREO, MONO}) {
        lh::Instance p(world(), uri, RATE, 256);
        ASSERT_TRUE(p.ok());
        ASSERT_NE(p.atomPort("notify"), nullptr);
        std::fill(p.audioIn[0].begin(), p.audioIn[0].end(), 0.3f);
        const auto state = p.save();
        const std::vector<std::function<void()>> hostActs = {
            [] {},
            [&] { p.port("volume") = 8; },
            [&] { p.port("reset_reference") = 1; },
            [&] { p.port("reset_reference") = 0; },
            [&] { ASSERT_EQ(p.restore(state), LV2_STATE_SUCCESS); },
        };
        for (size_t i = 0; i < hostActs.size(); ++i) {
            hostActs[i]();
            p.run(256);
            EXPECT_EQ(p.stateChangedEvents(), 0) << uri << ", act " << i;
        }
    }
}

}   // namespace

namespace {

// lilv's own command-line host, which runs a plug-in one frame at a time.
TEST(Lv2Apply, RendersTheSameBitsAsTheClapPluginOneFrameAtATime) {
#ifdef K70_SANITIZED_BUILD
    GTEST_SKIP() << "lv2apply cannot load a sanitizer build of the plug-in";
#endif
    char dir[] = "/tmp/k70-lv2apply-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.wav";
    Channels phr = phrase(1);
    phr[0].resize(size_t(RATE));   // the first second is enough one frame at a time
    SF_INFO info{};
    info.samplerate = int(RATE);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_writef_float(f, phr[0].data(), sf_count_t(phr[0].size())), sf_count_t(phr[0].size()));
    sf_close(f);

    const std::string cmd = "LV2_PATH='" + std::string(K70_LV2_BUNDLE) + "/..' lv2apply -i '" + in +
                            "' -o '" + out +
                            "' -c volume 8 -c treble 2.5 -c power_amp 1 -c instrument_level 700 " + MONO;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    SF_INFO oi{};
    f = sf_open(out.c_str(), SFM_READ, &oi);
    ASSERT_NE(f, nullptr);
    Channels lv2(1, std::vector<float>(size_t(oi.frames)));
    EXPECT_EQ(sf_readf_float(f, lv2[0].data(), oi.frames), oi.frames);
    sf_close(f);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);

    const Channels clap = renderClap(phr, 1,
                                     {{0,
                                       {{"", k70::P_VOLUME, 8},
                                        {"", k70::P_TREBLE, 2.5},
                                        {"", k70::P_POWER_AMP, 1},
                                        {"", k70::P_LEVEL, 700}}}});
    EXPECT_EQ(firstDifference(lv2, clap), "");
    EXPECT_GT(peak(lv2), 0.01);
}

}   // namespace
