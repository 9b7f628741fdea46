#include "model/param_ids.h"
#include <random>

#include "fixture.h"

namespace {

bool subnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

}   // namespace

// Hosts' validators run plug-ins at sample rates from 1 Hz to 768 kHz and block sizes
// from 1 to 16384 frames, with every stage switched on and controls moving.
TEST(Robustness, OutputFiniteAndNormalAcrossRatesAndBlockSizes) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    for (double fs : {1.0, 8000.0, 44100.0, 192000.0, 768000.0}) {
        for (uint32_t n : {1u, 7u, 4096u, 16384u}) {
            auto in = openPlugin();
            ASSERT_TRUE(clh::activate(*in, fs, 1, n));
            Block b(n);
            const int blocks = n < 64 ? 300 : 3;
            for (int k = 0; k < blocks; ++k) {
                for (uint32_t i = 0; i < n; ++i) b.inL[i] = b.inR[i] = d(rng) * (k % 3 == 2 ? 1e-30f : 1.f);
                std::vector<clh::ParamEvent> ev = {{0, k70::P_POWER_AMP, 1.0},
                                                   {0, k70::P_SPEAKER, double(k % 2)},
                                                   {0, k70::P_TREBLE, double(k % 11)},
                                                   {0, k70::P_LEVEL, 5000.0}};
                ASSERT_EQ(b.run(*in, ev).status, CLAP_PROCESS_CONTINUE);
                for (uint32_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(b.outL[i]) && std::isfinite(b.outR[i])) << fs << " " << n;
                    ASSERT_FALSE(subnormal(b.outL[i]) || subnormal(b.outR[i])) << fs << " " << n;
                }
            }
        }
    }
}

TEST(Robustness, NonFiniteInputAndOverlongBlocks) {
    auto in = openPlugin();
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 64));
    Block b(1000);   // longer than the 64 frames announced
    for (size_t i = 0; i < 1000; ++i) b.inL[i] = b.inR[i] = 0.2f * std::sin(0.05f * i);
    b.inL[10] = NAN;
    b.inR[20] = INFINITY;
    b.inL[30] = -INFINITY;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(b.run(*in).status, CLAP_PROCESS_CONTINUE);
        for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(b.outL[i]) && std::isfinite(b.outR[i]));
    }
    EXPECT_GT(peakOf(b.outL), 1e-4);
    // The reference was not poisoned: a saved state stays readable and finite.
    std::string s;
    ASSERT_TRUE(clh::save_state(*in, &s));
    EXPECT_EQ(s.find("nan"), std::string::npos);
    EXPECT_EQ(s.find("inf"), std::string::npos);
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::Log), 0u) << "the audio thread never logs";
}

TEST(Robustness, NoPortsOrNullBuffersGiveSilence) {
    auto in = openPlugin();
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 32));
    std::vector<float> o(32, 4.f);
    clh::ProcessArgs pa;
    pa.frames = 32;
    pa.out32 = {{o.data()}};
    EXPECT_EQ(clh::process(*in, pa).status, CLAP_PROCESS_CONTINUE);   // no input port
    EXPECT_EQ(peakOf(o), 0.0);
    pa.in32 = {{nullptr}};   // an input port whose channel has no buffer
    std::fill(o.begin(), o.end(), 4.f);
    EXPECT_EQ(clh::process(*in, pa).status, CLAP_PROCESS_CONTINUE);
    for (float x : o) EXPECT_TRUE(std::isfinite(x) && x != 4.f);
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::Log), 0u) << "the audio thread never logs";
}
