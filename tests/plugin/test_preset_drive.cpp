// The driven preset drives the power amplifier into clipping: the meter the audio path
// publishes (the amplifier's peak voltage before its soft limit) goes past the limit on
// the built-in bass phrase, where the default setting with the power amp switched on
// stays below the point where clipping starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "demo_phrase.h"
#include "model/outstage.h"
#include "plugin/extensions.h"
#include "plugin/instance.h"
#include "plugin/presets.h"

namespace {

// The largest power-amp meter reading over the phrase, for an instance prepared by `setUp`.
template <class SetUp>
double meterPeak(SetUp setUp) {
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    host.name = "test";
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    const clap_plugin_t* cp = create(&host, K70_PLUGIN_ID);
    Plugin& p = *self(cp);
    setUp(cp, p);
    EXPECT_TRUE(cp->activate(cp, 48000, 1, 512));
    std::vector<float> phrase = k70r::demo_phrase(48000), out(512);
    double peak = 0;
    for (size_t i = 0; i < phrase.size(); i += 512) {
        const uint32_t n = uint32_t(std::min<size_t>(512, phrase.size() - i));
        float* ich[1] = {phrase.data() + i};
        float* och[1] = {out.data()};
        clap_audio_buffer_t in{}, o{};
        in.data32 = ich;
        in.channel_count = 1;
        o.data32 = och;
        o.channel_count = 1;
        clap_process_t pr{};
        pr.frames_count = n;
        pr.audio_inputs = &in;
        pr.audio_inputs_count = 1;
        pr.audio_outputs = &o;
        pr.audio_outputs_count = 1;
        cp->process(cp, &pr);
        peak = std::max(peak, p.ampPeak.load());
    }
    cp->destroy(cp);
    return peak;
}

}   // namespace

TEST(PresetDrive, DrivenStackClipsThePowerAmp) {
    const double driven = meterPeak([](const clap_plugin_t* cp, Plugin&) {
        auto ext = static_cast<const clap_plugin_preset_load_t*>(cp->get_extension(cp, CLAP_EXT_PRESET_LOAD));
        ASSERT_NE(ext, nullptr);
        ASSERT_TRUE(ext->from_location(cp, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "driven-stack"));
    });
    const double plain =
        meterPeak([](const clap_plugin_t*, Plugin& p) { p.param[k70::P_POWER_AMP].store(1.0); });
    EXPECT_GT(driven, k70::CLIP_LIMIT_V);
    EXPECT_GT(plain, 0.0);
    EXPECT_LT(plain, k70::CLIP_KNEE_V);
}
