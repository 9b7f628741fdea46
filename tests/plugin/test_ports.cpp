/*
 * Checks that the main input and output start as stereo and that lists of requests can change
 * their channel counts. The port info is read back after the lists, since it shows whether a list
 * was applied, refused as a whole or settled by its last request.
 */
#include "fixture.h"

TEST(Ports, DefaultStereoAndConfiguration) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    for (bool isIn : {true, false}) {
        EXPECT_EQ(clh::audio_port_count(*in, isIn), 1u);
        clh::PortInfo p;
        ASSERT_TRUE(clh::audio_port_info(*in, 0, isIn, &p));
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.name, isIn ? "Input" : "Output");
        EXPECT_EQ(p.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS));
        EXPECT_EQ(p.channel_count, 2u);
        EXPECT_EQ(p.port_type, "stereo");
        // With no in-place pair declared, the host gives input and output separate buffers.
        EXPECT_EQ(p.in_place_pair, CLAP_INVALID_ID);
        EXPECT_FALSE(clh::audio_port_info(*in, 1, isIn, &p));
    }
    EXPECT_TRUE(clh::can_apply_ports(*in, {}));
    // A null type leaves the channel count to decide: 2 gives stereo.
    ASSERT_TRUE(clh::apply_ports(*in, {{true, 0, 1, "mono"}, {false, 0, 2, nullptr}}));
    clh::PortInfo i, o;
    clh::audio_port_info(*in, 0, true, &i);
    clh::audio_port_info(*in, 0, false, &o);
    EXPECT_EQ(i.channel_count, 1u);
    EXPECT_EQ(i.port_type, "mono");
    EXPECT_EQ(o.channel_count, 2u);
    EXPECT_EQ(o.port_type, "stereo");

    // Any unacceptable request rejects the whole list.
    const std::vector<std::vector<clh::PortRequest>> bad = {
        {{false, 0, 1, "mono"}, {true, 0, 2, "mono"}},
        {{false, 0, 3, nullptr}},
        {{false, 1, 1, nullptr}},
        {{false, 0, 0, nullptr}},
        {{false, 0, 1, "stereo"}},
    };
    for (const auto& reqs : bad) {
        EXPECT_FALSE(clh::can_apply_ports(*in, reqs));
        EXPECT_FALSE(clh::apply_ports(*in, reqs));
    }
    // The first refused list opens with a valid mono output, so 2 channels here show that its good
    // part was not applied either.
    clh::audio_port_info(*in, 0, false, &o);
    EXPECT_EQ(o.channel_count, 2u);
    // A later request for the same direction overrides an earlier one.
    ASSERT_TRUE(
        clh::apply_ports(*in, {{false, 0, 1, nullptr}, {false, 0, 2, "stereo"}, {false, 0, 1, "mono"}}));
    clh::audio_port_info(*in, 0, false, &o);
    EXPECT_EQ(o.channel_count, 1u);
    EXPECT_EQ(o.port_type, "mono");
}
