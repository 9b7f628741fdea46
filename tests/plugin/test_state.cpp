#include "model/param_ids.h"
#include "fixture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

const char* const DEFAULT_STATE =
    "0=0\n1=5\n2=5\n3=5\n4=5\n5=0\n6=0\n7=0\n8=0\n9=0\n10=0\n11=0\n12=100\n13=0\n14=0\n15=0\n999=0\n";

std::vector<double> values(clh::Instance& in) {
    std::vector<double> v(16);
    for (int i = 0; i < 16; ++i) clh::param_value(in, clap_id(i), &v[i]);
    return v;
}

}   // namespace

TEST(State, FreshInstanceSavesTheDefaultTextAndRoundTrips) {
    auto a = openPlugin();
    ASSERT_TRUE(a);
    std::string s;
    ASSERT_TRUE(clh::save_state(*a, &s));
    EXPECT_EQ(s, DEFAULT_STATE);

    clh::params_flush(*a, {{0, k70::P_TREBLE, 0.1},
                           {0, k70::P_LEVEL, 1234.5678},
                           {0, k70::P_TAPER, 2},
                           {0, k70::P_OUTPUT, -7.25}});
    ASSERT_TRUE(clh::save_state(*a, &s));
    EXPECT_NE(s.find("2=0.10000000000000001\n"), std::string::npos) << s;
    auto b = openPlugin();
    ASSERT_TRUE(clh::load_state(*b, s));
    EXPECT_EQ(values(*b), values(*a));
    std::string s2;
    ASSERT_TRUE(clh::save_state(*b, &s2));
    EXPECT_EQ(s2, s);
    // The host is told that every value may have changed.
    EXPECT_EQ(clh::count_calls(b->host, clh::CallKind::ParamsRescan), 1u);
    EXPECT_EQ(b->host.calls.back().a, uint32_t(CLAP_PARAM_RESCAN_VALUES));
}

TEST(State, LenientReading) {
    struct Case {
        const char* text;
        int id;
        double want;
    } cases[] = {
        {"14=99\n15=0", 14, 24},           // clamped
        {"14=-3\n14=nan\n15=0", 14, -3},   // non-finite ignored
        {"abc=1\n15=0", 0, 1},             // a key that is no number reads as 0
        {"16=3\n1000=3\nno equals\n3=7\n15=0", 3, 7},
        {"  2=+8.5xyz\r\n15=0", 2, 8.5},   // strtol/strtod leniency, CR ignored after the number
        {"3=1", 15, 1},                    // no key 15: written before the auto reference existed
        {"15=0\n3=1", 15, 0},
    };
    for (const Case& c : cases) {
        auto in = openPlugin();
        ASSERT_TRUE(clh::load_state(*in, c.text)) << c.text;
        double v;
        ASSERT_TRUE(clh::param_value(*in, clap_id(c.id), &v));
        EXPECT_EQ(v, c.want) << c.text;
    }
    // Parameters the text does not mention keep their values.
    auto in = openPlugin();
    clh::params_flush(*in, {{0, k70::P_BASS, 9.0}});
    ASSERT_TRUE(clh::load_state(*in, "1=2\n15=0\n"));
    double v;
    clh::param_value(*in, k70::P_BASS, &v);
    EXPECT_EQ(v, 9.0);
}

TEST(State, ReferencePeakIsSavedClampedAndRestarted) {
    struct Case {
        const char* text;
        double want;
    } cases[] = {
        {"999=-3\n15=0", 0.0},
        {"999=5000\n15=0", 1000.0},
        {"999=0.25\n15=0", 0.25},
        {"999=inf\n15=0", 0.0},
    };
    for (const Case& c : cases) {
        auto a = openPlugin();
        ASSERT_TRUE(clh::load_state(*a, c.text));
        std::string s;
        ASSERT_TRUE(clh::save_state(*a, &s));
        char line[64];
        std::snprintf(line, sizeof line, "\n999=%.17g\n", c.want);
        EXPECT_NE(s.find(line), std::string::npos) << c.text << " -> " << s;
    }
}

TEST(State, FailuresChangeNothing) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    clh::params_flush(*in, {{0, k70::P_VOLUME, 7.0}});
    const auto before = values(*in);
    // An empty stream is not a state.
    EXPECT_FALSE(clh::load_state(*in, ""));
    // Over 64 KiB.
    std::string big(70000, '\n');
    big += "1=3\n";
    EXPECT_FALSE(clh::load_state(*in, big));
    EXPECT_EQ(values(*in), before);
    EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::ParamsRescan), 0u);
    // Exactly 64 KiB is still read.
    std::string edge = "1=3\n15=0\n";
    edge.resize(65536, '\n');
    EXPECT_TRUE(clh::load_state(*in, edge));
    double v;
    clh::param_value(*in, k70::P_VOLUME, &v);
    EXPECT_EQ(v, 3.0);

    // A stream that refuses bytes fails the save; short writes are fine.
    std::string s;
    clh::StreamFault refuse;
    refuse.fail_after = 10;
    refuse.fail_return = 0;
    EXPECT_FALSE(clh::save_state(*in, &s, refuse));
    clh::StreamFault shortWrites;
    shortWrites.max_chunk = 7;
    ASSERT_TRUE(clh::save_state(*in, &s, shortWrites));
    auto other = openPlugin();
    clh::StreamFault shortReads;
    shortReads.max_chunk = 5;
    ASSERT_TRUE(clh::load_state(*other, s, shortReads));
    EXPECT_EQ(values(*other), values(*in));
}

TEST(State, RandomBytesLoadSafely) {
    uint32_t x = 12345;
    for (int round = 0; round < 50; ++round) {
        std::string junk(1 + round * 97 % 3000, '\0');
        for (char& c : junk) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        auto in = openPlugin();
        clh::load_state(*in, junk);
        for (int i = 0; i < 16; ++i) {
            double v;
            clh::ParamInfo pi;
            clh::param_value(*in, clap_id(i), &v);
            clh::param_info(*in, uint32_t(i), &pi);
            ASSERT_TRUE(v >= pi.min && v <= pi.max) << i;
        }
    }
}

// A state loaded while the audio thread plays keeps the input reference it carries: the
// playing peak (0.236) is below both loaded values, so it must never take their place.
TEST(State, LoadDuringPlaybackKeepsTheLoadedReference) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 4));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        // Blocks of four frames: the reference is read and written every few microseconds.
        std::vector<float> x(4), y(4);
        uint64_t n = 0;
        while (!stop.load()) {
            for (float& v : x) v = float(0.236 * std::sin(2 * M_PI * 110.0 * double(n++) / 48000.0));
            const float* ins[1] = {x.data()};
            float* outs[1] = {y.data()};
            clh::process_f32(*in, ins, 1, outs, 1, 4);
        }
    });
    int lost = 0;
    for (int k = 0; k < 20000; ++k) {
        const char* ref = k % 2 ? "0.90000000000000002" : "0.5";
        std::string st = DEFAULT_STATE;
        st.replace(st.find("999=0"), 5, std::string("999=") + ref);
        ASSERT_TRUE(clh::load_state(*in, st));
        std::string saved;
        ASSERT_TRUE(clh::save_state(*in, &saved));
        lost += saved.find(std::string("999=") + ref + "\n") == std::string::npos;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(lost, 0);
}
