#include "fixture.h"

TEST(Params, InfoFlagsRangesAndNames) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    auto list = clh::param_list(*in);
    ASSERT_EQ(list.size(), 16u);
    const uint32_t choice = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM;
    struct Row {
        int id;
        const char* name;
        double min, max, def;
        bool isChoice;
    } rows[] = {
        {0, "Input jack", 0, 1, 0, true},
        {1, "Volume", 0, 10, 5, false},
        {5, "EQ 60 Hz", -5, 5, 0, false},
        {9, "EQ 1250 Hz", -5, 5, 0, false},
        {10, "Pot taper (volume, tone)", 0, 2, 0, true},
        {11, "Power amp (MA board, clipping at 42 V)", 0, 1, 0, true},
        {12, "Instrument level (mV peak)", 1, 5000, 100, false},
        {13, "Speaker (15\" DK290, Vantor-size vented box)", 0, 1, 0, true},
        {14, "Output level (dB)", -36, 24, 0, false},
        {15, "Input reference", 0, 1, 0, true},
    };
    for (const Row& r : rows) {
        const clh::ParamInfo& p = list[r.id];
        EXPECT_EQ(p.id, clap_id(r.id));
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(p.module, "Corvane K70-II");
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.def, r.def);
        EXPECT_EQ(p.cookie, nullptr);
        EXPECT_EQ(p.flags, r.isChoice ? choice : uint32_t(CLAP_PARAM_IS_AUTOMATABLE)) << r.id;
    }
    clh::ParamInfo none;
    EXPECT_FALSE(clh::param_info(*in, 16, &none));
    double v;
    EXPECT_FALSE(clh::param_value(*in, 16, &v));
    std::string t;
    EXPECT_FALSE(clh::value_to_text(*in, 16, 0, &t));
    EXPECT_FALSE(clh::text_to_value(*in, 16, "1", &v));
}

TEST(Params, ValueToText) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    struct Case {
        int id;
        double v;
        const char* text;
    } cases[] = {
        {10, 1.4, "Log 10 %"},
        {10, 7, "Linear"},
        {10, 0.5, "Log 10 %"},
        {0, -3, "HIGH"},
        {0, 1, "LOW (-12 dB)"},
        {11, 1, "On"},
        {15, 1, "0 dBFS (fixed, before this version)"},
        {12, 5000, "5000 mV (+13.2 dBu)"},
        {12, 1, "1 mV (-60.8 dBu)"},
        {12, 100, "100 mV (-20.8 dBu)"},
        {14, 0, "+0.0 dB"},
        {14, -6.25, "-6.2 dB"},
        {5, -2.5, "-2.5"},
        {7, 3, "+3.0"},
        {1, 5, "5.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(paramText(*in, c.id, c.v), c.text) << c.id << " " << c.v;
    // A short host buffer cuts the text and keeps it terminated.
    EXPECT_EQ(paramText(*in, 12, 100, 6), "100 m");
}

TEST(Params, TextToValue) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    struct Case {
        int id;
        const char* text;
        double v;
    } cases[] = {
        {15, "0 dBFS (fixed, before this version)", 1},
        {11, "On", 1},
        {11, "On and on", 1},
        {11, "on", 0},
        {14, "+30", 30},
        {14, "-6.5 dB", -6.5},
        {10, "Linear", 2},
        {10, "Log 10 %", 1},
        {12, "100 mV (-20.8 dBu)", 100},
        {3, "garbage", 0},
        {5, "", 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        ASSERT_TRUE(clh::text_to_value(*in, clap_id(c.id), c.text, &v)) << c.text;
        EXPECT_EQ(v, c.v) << c.id << " '" << c.text << "'";
    }
    // Every text the plug-in writes reads back as its value (choices by name).
    for (int id = 0; id < 16; ++id) {
        clh::ParamInfo pi;
        ASSERT_TRUE(clh::param_info(*in, uint32_t(id), &pi));
        for (double v : {pi.min, pi.max, pi.def}) {
            double back = -99;
            ASSERT_TRUE(clh::text_to_value(*in, clap_id(id), paramText(*in, id, v), &back));
            EXPECT_NEAR(back, v, 0.051) << id;
        }
    }
    // "nan" and "inf" parse as numbers but are no parameter value.
    double v;
    EXPECT_FALSE(clh::text_to_value(*in, 14, "nan", &v));
    EXPECT_FALSE(clh::text_to_value(*in, 14, "inf", &v));
}

TEST(Params, HostEventsAreClampedAndFilteredByIdAndSpace) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    std::vector<clh::ParamEvent> ev;
    ev.push_back({0, 14, 30.0});   // clamped to 24
    ev.push_back({0, 12, -5.0});   // clamped to 1
    ev.push_back({0, 16, 1.0});    // no such parameter
    ev.push_back({0, 1, NAN});     // not a value
    clh::ParamEvent other{0, 2, 9.0};
    other.space_id = 7;   // another event space
    ev.push_back(other);
    clh::ParamEvent mod{0, 3, 9.0};
    mod.type = CLAP_EVENT_PARAM_MOD;
    ev.push_back(mod);
    ev.push_back({0, 4, 2.0});
    ev.push_back({0, 4, 3.0});   // the last event for a parameter wins
    auto out = clh::params_flush(*in, ev);
    EXPECT_TRUE(out.empty());
    double v;
    const double want[16] = {0, 5, 5, 5, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 24, 0};
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(clh::param_value(*in, clap_id(i), &v));
        EXPECT_EQ(v, want[i]) << i;
    }
    // The same through process.
    ASSERT_TRUE(clh::activate(*in, 48000, 1, 32));
    Block b(32);
    b.run(*in, {{5, 14, -100.0}, {9, 6, 4.5}});
    ASSERT_TRUE(clh::param_value(*in, 14, &v));
    EXPECT_EQ(v, -36.0);
    ASSERT_TRUE(clh::param_value(*in, 6, &v));
    EXPECT_EQ(v, 4.5);
}
