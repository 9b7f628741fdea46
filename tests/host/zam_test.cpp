// The host library against plug-ins written elsewhere: Debian's zam-plugins
// (ZamEQ2 and ZamTube, built with DPF). Skipped when they are not installed.
#include "clhost/clhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace {

const double PI = 3.14159265358979323846;

std::string zam(const char* name) { return std::string(ZAM_DIR) + "/" + name; }

#define NEED(path) \
    if (access((path).c_str(), R_OK) != 0) GTEST_SKIP() << (path) << " not installed"

struct SineRun {
    double in_rms = 0, out_rms = 0;
    bool finite = true;
};

// Feeds `blocks` blocks of 256 frames of a 110 Hz sine (amplitude 0.25) through a
// mono instance at 48 kHz; `events` go with the first block. The RMS figures cover
// the last half of the run, after any smoothing has settled.
SineRun run_sine(clh::Instance& in, int blocks, const std::vector<clh::ParamEvent>& events) {
    const uint32_t n = 256;
    std::vector<float> x(n), y(n);
    SineRun r;
    double si = 0, so = 0;
    long count = 0;
    for (int b = 0; b < blocks; ++b) {
        for (uint32_t i = 0; i < n; ++i)
            x[i] = float(0.25 * std::sin(2 * PI * 110.0 * double(b * n + i) / 48000.0));
        const float* ip[1] = {x.data()};
        float* op[1] = {y.data()};
        clh::ProcessResult res =
            clh::process_f32(in, ip, 1, op, 1, n, b == 0 ? events : std::vector<clh::ParamEvent>{});
        EXPECT_NE(res.status, CLAP_PROCESS_ERROR);
        for (uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(y[i])) r.finite = false;
            if (b >= blocks / 2) {
                si += double(x[i]) * x[i];
                so += double(y[i]) * y[i];
                ++count;
            }
        }
    }
    r.in_rms = std::sqrt(si / count);
    r.out_rms = std::sqrt(so / count);
    return r;
}

struct ZamCase {
    const char* file;
    const char* id;
    const char* param;   // a parameter both tests set
    double value;
};

class Zam : public ::testing::TestWithParam<ZamCase> {};

TEST_P(Zam, LoadsListsParametersAndProcessesASine) {
    const ZamCase& c = GetParam();
    NEED(zam(c.file));
    std::string err;
    clh::ModulePtr m = clh::load_module(zam(c.file), &err);
    ASSERT_TRUE(m) << err;
    ASSERT_EQ(clh::plugin_count(*m), 1u);
    EXPECT_STREQ(clh::descriptor(*m, 0)->id, c.id);
    EXPECT_EQ(clh::descriptor(*m, 1), nullptr);
    EXPECT_EQ(clh::load_module(zam(c.file)), m) << "a second load shares the module";
    EXPECT_EQ(clh::load_module(std::string(ZAM_DIR) + "/../clap/" + c.file), m) << "also by another path";

    clh::InstancePtr in = clh::create_instance(m, "", {}, &err);
    ASSERT_TRUE(in) << err;
    std::vector<clh::ParamInfo> ps = clh::param_list(*in);
    ASSERT_EQ(ps.size(), clh::param_count(*in));
    ASSERT_FALSE(ps.empty());
    for (const clh::ParamInfo& p : ps) {
        EXPECT_FALSE(p.name.empty());
        EXPECT_LE(p.min, p.def);
        EXPECT_LE(p.def, p.max);
        double v = 0;
        ASSERT_TRUE(clh::param_value(*in, p.id, &v));
        EXPECT_DOUBLE_EQ(v, p.def) << p.name << ": a fresh instance holds its defaults";
    }
    clh::ParamInfo named;
    ASSERT_TRUE(clh::find_param(*in, c.param, &named));
    clh::ParamInfo lowered;
    std::string low = c.param;
    for (char& ch : low) ch = char(std::tolower(ch));
    ASSERT_TRUE(clh::find_param(*in, low, &lowered));
    EXPECT_EQ(lowered.id, named.id);

    // Mono ports as the plug-in declares them.
    std::vector<clh::PortInfo> ins = clh::audio_ports(*in, true), outs = clh::audio_ports(*in, false);
    ASSERT_EQ(ins.size(), 1u);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(ins[0].channel_count, 1u);
    EXPECT_TRUE(ins[0].flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_FALSE(clh::can_apply_ports(*in, {{true, 0, 2, nullptr}})) << "no configurable ports";

    ASSERT_TRUE(clh::activate(*in, 48000, 1, 256));
    ASSERT_TRUE(clh::start_processing(*in));
    SineRun r = run_sine(*in, 200, {});
    EXPECT_TRUE(r.finite);
    EXPECT_GT(r.out_rms, 0.01) << "a sine must come out as more than silence";
}

TEST_P(Zam, ValueEventAndFlushReachTheParameter) {
    const ZamCase& c = GetParam();
    NEED(zam(c.file));
    clh::InstancePtr in = clh::open_instance(zam(c.file));
    ASSERT_TRUE(in);
    clh::ParamInfo p;
    ASSERT_TRUE(clh::find_param(*in, c.param, &p));
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 256));
    run_sine(*in, 4, {{17, p.id, c.value}});
    double v = 0;
    ASSERT_TRUE(clh::param_value(*in, p.id, &v));
    EXPECT_DOUBLE_EQ(v, c.value);

    // The same through params flush, with the plug-in active but between blocks.
    clh::params_flush(*in, {{0, p.id, p.def}});
    ASSERT_TRUE(clh::param_value(*in, p.id, &v));
    EXPECT_DOUBLE_EQ(v, p.def);

    // Text conversions agree with each other.
    std::string t;
    ASSERT_TRUE(clh::value_to_text(*in, p.id, c.value, &t));
    double back = -1;
    ASSERT_TRUE(clh::text_to_value(*in, p.id, t, &back));
    EXPECT_NEAR(back, c.value, 1e-4) << t;
}

// A state round trip when the plug-in offers "clap.state". Debian builds the
// zam-plugins without it; then the host must report false for save and load.
TEST_P(Zam, StateRoundTripOrCleanRefusal) {
    const ZamCase& c = GetParam();
    NEED(zam(c.file));
    clh::InstancePtr a = clh::open_instance(zam(c.file)), b = clh::open_instance(zam(c.file));
    ASSERT_TRUE(a && b);
    clh::ParamInfo p;
    ASSERT_TRUE(clh::find_param(*a, c.param, &p));
    clh::params_flush(*a, {{0, p.id, c.value}});
    std::string s;
    if (!a->state) {
        EXPECT_EQ(clh::extension(*a, CLAP_EXT_STATE), nullptr);
        EXPECT_FALSE(clh::save_state(*a, &s));
        EXPECT_TRUE(s.empty());
        EXPECT_FALSE(clh::load_state(*b, "abc"));
        return;
    }
    ASSERT_TRUE(clh::save_state(*a, &s));
    ASSERT_TRUE(clh::load_state(*b, s));
    double v = 0;
    ASSERT_TRUE(clh::param_value(*b, p.id, &v));
    EXPECT_DOUBLE_EQ(v, c.value);
}

INSTANTIATE_TEST_SUITE_P(Plugins, Zam,
                         ::testing::Values(ZamCase{"ZamEQ2.clap", "com.zamaudio.ZamEQ2", "Master Gain", -6.0},
                                           ZamCase{"ZamTube.clap", "com.zamaudio.ZamTube", "Treble", 8.0}),
                         [](const ::testing::TestParamInfo<ZamCase>& i) {
                             return std::string(i.param.file).substr(0, std::string(i.param.file).find('.'));
                         });

// ZamEQ2 with every band at 0 dB is flat, so its master gain alone sets the level:
// -12 dB must scale the sine by 10^(-12/20) = 0.251. This checks that a value event
// sent through process reaches the DSP, not only the parameter store.
TEST(ZamEQ2, MasterGainEventScalesTheOutput) {
    NEED(zam("ZamEQ2.clap"));
    clh::InstancePtr in = clh::open_instance(zam("ZamEQ2.clap"));
    ASSERT_TRUE(in);
    clh::ParamInfo g;
    ASSERT_TRUE(clh::find_param(*in, "Master Gain", &g));
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 256));
    SineRun flat = run_sine(*in, 100, {});
    EXPECT_NEAR(flat.out_rms / flat.in_rms, 1.0, 0.06);
    SineRun cut = run_sine(*in, 100, {{0, g.id, -12.0}});
    EXPECT_NEAR(cut.out_rms / cut.in_rms, std::pow(10.0, -12.0 / 20.0), 0.02);
}

}   // namespace
