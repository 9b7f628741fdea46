// The VST3 edition's state is the CLAP plug-in's state text: a project moves between the
// editions both ways, a host's own loads are not announced back to it, and a state inside
// a host's container (as Ardour keeps it) loads as well.
#include "model/param_ids.h"
#include "vst3_render.h"

namespace {

using namespace vr;

// Settings and a phrase, so that the measured input peak is in the state too.
const std::vector<Change> SETTINGS = {
    {0,
     {{k70::P_VOLUME, 6}, {k70::P_POWER_AMP, 1}, {k70::P_LEVEL, 400}, {k70::P_EQ320, -2}, {k70::P_EQ60, 0.1}},
     ""}};

std::string clapText(clh::Instance& c) {
    std::string t;
    EXPECT_TRUE(clh::save_state(c, &t));
    return t;
}

std::string vst3Text(v3h::Instance& v) {
    std::string t;
    EXPECT_TRUE(v3h::getState(v, &t));
    return t;
}

TEST(Vst3State, SavesTheClapStateTextOfTheSameSettingsAndPlaying) {
    const Channels in = phrase(48000, 2);
    v3h::InstancePtr v = openVst3(48000, 2, 256, false);
    clh::InstancePtr c = openClap(48000, 2, 256);
    ASSERT_TRUE(v && c);
    runVst3(*v, in, 256, false, SETTINGS);
    runClap(*c, in, 256, false, SETTINGS);
    const std::string text = vst3Text(*v);
    EXPECT_EQ(text, clapText(*c));
    EXPECT_NE(text.find("\n1=6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n5=0.10000000000000001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n999=0.5\n"), std::string::npos) << text;   // the phrase's peak
}

// A CLAP project's state in the VST3 edition and back: the same text, the same values in
// the host's view, the same sound.
TEST(Vst3State, ClapStateLoadsIntoTheVst3EditionAndBack) {
    const Channels in = phrase(44100, 1);
    clh::InstancePtr a = openClap(44100, 1, 128);
    ASSERT_TRUE(a);
    runClap(*a, in, 128, false, SETTINGS);
    ASSERT_TRUE(clh::load_preset_by_name(*a, "Fretless Voice"));
    const std::string text = clapText(*a);

    v3h::InstancePtr v = openVst3(44100, 1, 128, false);
    ASSERT_TRUE(v);
    ASSERT_EQ(v3h::setState(*v, text), V3_OK);
    ASSERT_EQ(v3h::setControllerComponentState(*v, text), V3_OK);
    EXPECT_EQ(vst3Text(*v), text);
    for (const clh::ParamInfo& p : clh::param_list(*a)) {
        double want;
        ASSERT_TRUE(clh::param_value(*a, p.id, &want));
        EXPECT_EQ(v3h::toPlain(*v, p.id, v3h::getNormalized(*v, p.id)), want) << p.name;
    }
    // The host was not told of values it set itself, nor that its own load modified
    // the project.
    EXPECT_EQ(v->handler.count(v3h::HandlerCall::Restart), 0u);
    EXPECT_EQ(v->handler.count(v3h::HandlerCall::Dirty), 0u);

    const Channels vst3 = runVst3(*v, in, 128, false);
    clh::InstancePtr b = openClap(44100, 1, 128);
    ASSERT_TRUE(b);
    ASSERT_TRUE(clh::load_state(*b, vst3Text(*v)));
    EXPECT_EQ(clapText(*b), vst3Text(*v));
    clh::InstancePtr c = openClap(44100, 1, 128);
    ASSERT_TRUE(clh::load_state(*c, text));
    EXPECT_EQ(maxDifference(vst3, runClap(*c, in, 128, false)), 0.0);
}

// Values a host sets on the controller while the audio side is not active, or that the
// editor changes then, are in the state saved meanwhile.
TEST(Vst3State, ValuesSetWhileInactiveAreInTheSavedState) {
    std::string err;
    v3h::InstancePtr v = v3h::openInstance(K70_VST3_BUNDLE, &err);
    ASSERT_TRUE(v) << err;
    ASSERT_EQ(v3h::setNormalized(*v, k70::P_TREBLE, v3h::toNormalized(*v, k70::P_TREBLE, 8.5)), V3_OK);
    ASSERT_EQ(v3h::setNormalized(*v, k70::P_OUTPUT, v3h::toNormalized(*v, k70::P_OUTPUT, -6)), V3_OK);
    const std::string text = vst3Text(*v);
    EXPECT_NE(text.find("\n2=8.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n14=-6\n"), std::string::npos) << text;
}

// Ardour hands the plug-in a stream that goes on past its state into Ardour's own
// container (the controller's chunk, then the chunk list): the text ends where the
// container begins.
TEST(Vst3State, StateFollowedByAHostsContainerLoads) {
    clh::InstancePtr c = openClap(48000, 2, 64);
    ASSERT_TRUE(c);
    ASSERT_TRUE(clh::load_preset_by_name(*c, "Dub Low End"));
    const std::string text = clapText(*c);
    const std::string list(
        "List\x02\x00\x00\x00"
        "Comp\x30\x00\x00\x00\x00\x00\x00\x00",
        20);
    std::string err;
    v3h::InstancePtr v = v3h::openInstance(K70_VST3_BUNDLE, &err);
    ASSERT_TRUE(v) << err;
    ASSERT_EQ(v3h::setState(*v, text + list), V3_OK);
    ASSERT_EQ(v3h::setControllerComponentState(*v, text + list), V3_OK);
    EXPECT_EQ(vst3Text(*v), text);
    EXPECT_EQ(v3h::toPlain(*v, k70::P_BASS, v3h::getNormalized(*v, k70::P_BASS)), 10.0);
}

// Damage is refused whole and changes nothing, in the component and in the controller.
TEST(Vst3State, DamagedStatesAreRefusedAndChangeNothing) {
    std::string err;
    v3h::InstancePtr v = v3h::openInstance(K70_VST3_BUNDLE, &err);
    ASSERT_TRUE(v) << err;
    const std::string before = vst3Text(*v);
    const double bass = v3h::getNormalized(*v, k70::P_BASS);
    const std::string good = "0=1\n1=7\n2=5\n3=5\n4=9\n";
    for (const std::string& bad :
         {good + "5=x\n", good + "5=2\x01\x02", std::string("4=9\n") + std::string(70000, '\n'),
          std::string("\x01\x02\x03"), std::string()}) {
        EXPECT_NE(v3h::setState(*v, bad), V3_OK);
        EXPECT_NE(v3h::setControllerComponentState(*v, bad), V3_OK);
    }
    EXPECT_EQ(vst3Text(*v), before);
    EXPECT_EQ(v3h::getNormalized(*v, k70::P_BASS), bass);
}

}   // namespace
