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
    // The host started the load and knows the values changed: the plug-in asks for no
    // rescan and marks nothing dirty, so a host whose cached values are still the
    // defaults at that moment does not take the opened project for a modified one.
    EXPECT_EQ(clh::count_calls(b->host, clh::CallKind::ParamsRescan), 0u);
    EXPECT_EQ(clh::count_calls(b->host, clh::CallKind::StateMarkDirty), 0u);
}

// Any version's states load: lines in any order, keys this version does not know, no
// final line feed, CR LF line ends, empty lines; values are clamped.
TEST(State, ReadingAcceptsWhatAnyVersionWrites) {
    struct Case {
        const char* text;
        int id;
        double want;
    } cases[] = {
        {"14=99\n15=0", 14, 24},   // clamped
        {"16=3\n1000=3\n2147483647=3\n3=7\n15=0", 3, 7},
        {"15=0\n3=7", 3, 7},
        {"3=7\r\n15=0\r\n", 3, 7},
        {"\n\n3=7\n\n15=0\n\n", 3, 7},
        {"03=7\n15=0", 3, 7},
        {"2=+8.5\n15=0", 2, 8.5},
        {"2=.5\n15=0", 2, 0.5},
        {"2=1e-1\n15=0", 2, 0.1},
        {"3=1", 15, 1},   // no key 15: written before the auto reference existed
        {"999=0.5", 15, 1},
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

// A damaged state loads nothing: every non-empty line must be a plain decimal key, "="
// and a finite number, and at least one key must mean something to this version.
TEST(State, DamagedStatesAreRefusedAndChangeNothing) {
    const std::string damaged[] = {
        "\n\n",
        "16=1\n1000=2",   // nothing this version knows
        "1=",             // cut inside a line
        "1=5\n2",
        "1.5=3",
        "1e1=3",
        " 1=3",
        "1 =3",
        "+1=3",
        "-1=3",
        "=3",
        "4294967297=3",   // would wrap to key 1
        "2147483648=3",
        "abc=1",
        "1=abc",
        "1=5x",
        "1=5 ",
        "1= 5",
        "1=0x10",
        "1=+-5",
        "1=nan",
        "14=inf",
        "999=inf",
        "1=1e999",
        "1=5=6",
        "no equals sign",
        "1=5\r\r\n",
        std::string("1=5\0\n", 5),
        "1=5\n15=0\n3=7\n\x01",
    };
    for (const std::string& text : damaged) {
        auto in = openPlugin();
        clh::params_flush(*in, {{0, k70::P_VOLUME, 7.0}});
        ASSERT_TRUE(clh::load_state(*in, "15=0\n999=0.25"));
        clh::clear_calls(in->host);
        std::string before, after;
        ASSERT_TRUE(clh::save_state(*in, &before));
        EXPECT_FALSE(clh::load_state(*in, text)) << text;
        ASSERT_TRUE(clh::save_state(*in, &after));
        EXPECT_EQ(after, before) << text;
        EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::ParamsRescan), 0u) << text;
        EXPECT_EQ(clh::count_calls(in->host, clh::CallKind::Log), 1u) << text;   // and says why
    }
}

// A refused state tells the host's log why, so the musician learns that the project's
// settings did not load.
TEST(State, RefusalsSayWhyInTheHostLog) {
    clh::StreamFault broken;
    broken.fail_after = 30;
    broken.fail_return = -1;
    struct Case {
        std::string text;
        clh::StreamFault fault;
        const char* says;
    } cases[] = {
        {"1=5\n15=0\n\n3=7x\n", {}, "line 4 "},
        {"16=1\n", {}, "no setting"},
        {std::string(70000, '\n'), {}, "longer than 65536 bytes"},
        {DEFAULT_STATE, broken, "stream failed after 30 bytes"},
    };
    for (const Case& c : cases) {
        auto in = openPlugin();
        EXPECT_FALSE(clh::load_state(*in, c.text, c.fault));
        std::vector<clh::HostCall> logs;
        for (const clh::HostCall& call : clh::calls(in->host))
            if (call.kind == clh::CallKind::Log) logs.push_back(call);
        ASSERT_EQ(logs.size(), 1u) << c.says;
        EXPECT_EQ(logs[0].a, uint32_t(CLAP_LOG_ERROR));
        EXPECT_NE(logs[0].text.find(c.says), std::string::npos) << logs[0].text;
    }
}

TEST(State, ReferencePeakIsSavedClampedAndRestarted) {
    struct Case {
        const char* text;
        double want;
    } cases[] = {
        {"999=-3\n15=0", 0.0},
        {"999=5000\n15=0", 1000.0},
        {"999=0.25\n15=0", 0.25},
        {"15=0", 0.0},   // no stored reference: the measurement starts again
    };
    auto a = openPlugin();
    for (const Case& c : cases) {
        ASSERT_TRUE(clh::load_state(*a, "999=0.5\n15=0"));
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

// Random bytes (a damaged project) of the sizes a host may hand over are refused, also
// when a read fails part-way through a good state.
TEST(State, RandomBytesAndReadErrorsAreRefused) {
    auto in = openPlugin();
    ASSERT_TRUE(clh::load_state(*in, "15=0\n999=0.25\n3=2"));
    std::string before;
    ASSERT_TRUE(clh::save_state(*in, &before));
    uint32_t x = 12345;
    for (size_t size : {100, 4096, 61440}) {
        for (int round = 0; round < 5; ++round) {
            std::string junk(size, '\0');
            for (char& c : junk) {
                x = x * 1664525u + 1013904223u;
                c = char(x >> 24);
            }
            EXPECT_FALSE(clh::load_state(*in, junk)) << size;
        }
    }
    std::string good = DEFAULT_STATE;
    clh::StreamFault broken;
    broken.fail_after = 30;
    broken.fail_return = -1;
    EXPECT_FALSE(clh::load_state(*in, good, broken));
    std::string after;
    ASSERT_TRUE(clh::save_state(*in, &after));
    EXPECT_EQ(after, before);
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
