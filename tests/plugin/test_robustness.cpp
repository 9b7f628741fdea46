#include "model/param_ids.h"
#include <cfloat>
#include <random>

#include "fixture.h"

namespace {

bool subnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

// Settings that exercise every gain stage: as shipped, everything at its hottest, and the
// power amp with and without the speaker (driven near its limit).
struct Stages {
    const char* name;
    std::vector<clh::ParamEvent> events;
};
std::vector<clh::ParamEvent> hottest(double powerAmp, double speaker) {
    std::vector<clh::ParamEvent> ev = {{0, k70::P_LEVEL, 5000.0},
                                       {0, k70::P_OUTPUT, 24.0},
                                       {0, k70::P_POWER_AMP, powerAmp},
                                       {0, k70::P_SPEAKER, speaker}};
    for (int id : {k70::P_VOLUME, k70::P_TREBLE, k70::P_MIDDLE, k70::P_BASS})
        ev.push_back({0, clap_id(id), 10.0});
    for (int id = k70::P_EQ60; id <= k70::P_EQ1250; ++id) ev.push_back({0, clap_id(id), 5.0});
    return ev;
}
const Stages STAGES[] = {
    {"default", {}},
    {"hottest", hottest(0, 0)},
    {"hottest, power amp and speaker", hottest(1, 1)},
    {"power amp", {{0, k70::P_POWER_AMP, 1.0}, {0, k70::P_LEVEL, 1000.0}}},
    {"power amp and speaker",
     {{0, k70::P_POWER_AMP, 1.0}, {0, k70::P_SPEAKER, 1.0}, {0, k70::P_LEVEL, 1000.0}}},
};

// An instance with the setup applied and the input reference fixed (so that the input
// gain does not depend on the loudest sample), run over x in 10 ms blocks, mono.
std::vector<float> render(const Stages& su, const std::vector<float>& x) {
    auto in = openPlugin();
    clh::params_flush(*in, {{0, k70::P_REFERENCE, 1.0}});
    clh::params_flush(*in, su.events);
    EXPECT_TRUE(clh::activate(*in, 48000, 1, 480));
    std::vector<float> y(x.size());
    for (size_t o = 0; o + 480 <= x.size(); o += 480) {
        const float* ins[1] = {x.data() + o};
        float* outs[1] = {y.data() + o};
        clh::process_f32(*in, ins, 1, outs, 1, 480);
    }
    return y;
}

double rms(const std::vector<float>& v, size_t from, size_t n) {
    double s = 0;
    for (size_t i = from; i < from + n; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(n));
}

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
                const clap_process_status st = b.run(*in, ev).status;   // asleep once silent
                ASSERT_TRUE(st == CLAP_PROCESS_CONTINUE || st == CLAP_PROCESS_SLEEP) << st;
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

// One sample of any size in a -10 dBFS tone. Beyond any plausible level (+36 dBFS) it is a
// fault: 50 ms later the output differs from the render without it by less than 0.1 dB's
// worth (the difference at least 38.7 dB below the tone in every 10 ms window to the end),
// and the output never gets louder than the tone alone. Within that level it is signal,
// which the circuit rings out: 50 ms later every 10 ms window's level is within 0.1 dB.
TEST(Robustness, OneAbsurdSampleIsGoneWithin50Milliseconds) {
    const size_t n = 48000, at = 12000, win = 480, settled = at + 2400;
    const double tenthDb = std::pow(10.0, 0.1 / 20) - 1;   // relative amplitude of 0.1 dB
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(0.3 * std::sin(2 * M_PI * 110 * double(i) / 48000));
    const double sizes[] = {8, 64, -64.5, 1e3, 1e10, -1e20, 1e30, FLT_MAX, -FLT_MAX};
    for (const Stages& su : STAGES) {
        const std::vector<float> clean = render(su, x);
        for (double size : sizes) {
            SCOPED_TRACE(testing::Message() << su.name << ", sample " << size);
            std::vector<float> xs = x;
            xs[at] = float(size);
            const std::vector<float> y = render(su, xs);
            const bool fault = std::fabs(size) > 64;
            for (size_t w = settled; w + win <= n; w += win) {
                if (fault) {
                    std::vector<float> d(win);
                    for (size_t i = 0; i < win; ++i) d[i] = y[w + i] - clean[w + i];
                    ASSERT_LE(rms(d, 0, win), tenthDb * rms(clean, w, win))
                        << double(w - at) / 48 << " ms after";
                } else {
                    const double db = 20 * std::log10(rms(y, w, win) / rms(clean, w, win));
                    ASSERT_LE(std::fabs(db), 0.1) << double(w - at) / 48 << " ms after";
                }
            }
            if (fault) {
                EXPECT_LE(peakOf(y), peakOf(clean) * (1 + tenthDb));
            }
        }
    }
}

// No finite input gives a non-finite output: single samples of every size up to FLT_MAX
// (in double buffers up to DBL_MAX), of both signs, and a sustained tone just below the
// fault level, through every gain stage at its maximum, with either input reference.
TEST(Robustness, NoFiniteInputGivesANonFiniteOutput) {
    std::vector<double> x;
    for (int k = 0; k < 48000 / 10; ++k) x.push_back(0.3 * std::sin(k * 0.014));
    for (double size = 1; std::isfinite(size); size *= 10) {
        for (double s : {size, -size, size * 0.999})
            for (int k = 0; k < 100; ++k) x.push_back(k == 50 ? s : 0.3 * std::sin(k * 0.014));
        if (size < 1e38 && size * 10 > FLT_MAX) x.insert(x.end(), {FLT_MAX, -FLT_MAX, 0.3, 0.1});
        if (size < 1e308 && size * 10 > DBL_MAX) x.insert(x.end(), {DBL_MAX, -DBL_MAX, 0.3, 0.1});
    }
    for (int k = 0; k < 9600; ++k) x.push_back(63.9 * std::sin(2 * M_PI * 60 * k / 48000.0));
    while (x.size() % 480) x.push_back(0.0);
    for (bool in64 : {false, true})
        for (double ref : {0.0, 1.0})
            for (double pa : {0.0, 1.0})
                for (double spk : {0.0, 1.0}) {
                    SCOPED_TRACE(testing::Message() << "in64 " << in64 << " reference " << ref
                                                    << " power amp " << pa << " speaker " << spk);
                    auto in = openPlugin();
                    auto ev = hottest(pa, spk);
                    ev.push_back({0, k70::P_REFERENCE, ref});
                    clh::params_flush(*in, ev);
                    ASSERT_TRUE(clh::activate(*in, 48000, 1, 480));
                    std::vector<float> in32(480), out(480);
                    std::vector<double> inD(480);
                    for (size_t o = 0; o < x.size(); o += 480) {
                        clh::ProcessArgs pa32;
                        pa32.frames = 480;
                        for (size_t i = 0; i < 480; ++i) {
                            inD[i] = x[o + i];
                            in32[i] = std::fabs(x[o + i]) <= FLT_MAX ? float(x[o + i]) : 0.0f;
                        }
                        if (in64) {
                            pa32.in64 = {{inD.data()}};
                        } else {
                            pa32.in32 = {{in32.data()}};
                        }
                        pa32.out32 = {{out.data()}};
                        clh::process(*in, pa32);
                        for (size_t i = 0; i < 480; ++i) ASSERT_TRUE(std::isfinite(out[i])) << o + i;
                    }
                }
}
