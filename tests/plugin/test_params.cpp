/*
 * Tests the sixteen parameters as a host sees them: their description, the conversion between
 * value and text, and values that arrive as events. Fixed tables give known pairs for each
 * direction, then a grid sweep joins the two and checks that they agree over whole ranges. The
 * event test sends one mixed list through params_flush and another through process, and reads the
 * results back with param_value.
 */
#include <algorithm>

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
        // The list is indexed by id, which works only while position and id are equal; the size
        // check above keeps index 15 in range.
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
    // Choices round to the nearest index and then stay in range: for parameter 10, 1.4 and 0.5
    // both become 1, and 7 becomes 2.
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
        {14, -0.04, "+0.0 dB"},               // no "-0.0"
        {12, 152.48, "152 mV (-17.2 dBu)"},   // the dBu of the 152 mV shown
        {12, 1095.4, "1095 mV (+0.0 dBu)"},   // -0.003 dBu
        {1, -0.01, "0.0"},
        {5, -2.5, "-2.5"},
        {7, 3, "+3.0"},
        {1, 5, "5.0"},
    };
    // The dBu figure comes from the rounded millivolts, taken as a peak: 152 / sqrt(2) is 107.5 mV
    // RMS, which against 774.6 mV is about -17.16 dB, shown as -17.2. The unrounded 152.48 would
    // show -17.1.
    for (const Case& c : cases) EXPECT_EQ(paramText(*in, c.id, c.v), c.text) << c.id << " " << c.v;
    // A short host buffer cuts the text and keeps it terminated.
    EXPECT_EQ(paramText(*in, 12, 100, 6), "100 m");
}

// Typed text: choices by name or unique prefix in any case, by index, switches also by
// yes/no; numbers whole, with the parameter's unit at most. Anything else is refused.
TEST(Params, TextToValue) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    // 0 dBu is sqrt(0.6) V RMS, about 774.6 mV; sqrt(2) turns that into a peak of about 1095.4 mV,
    // the unit parameter 12 holds.
    const double dbu0 = 1000 * std::sqrt(2.0) * std::sqrt(0.6);   // mV peak of a 0 dBu sine
    struct Case {
        int id;
        const char* text;
        double v;
    } cases[] = {
        {15, "0 dBFS (fixed, before this version)", 1},
        {15, "0 dBFS", 1},
        {15, "peak", 0},
        {15, "0", 0},
        {11, "On", 1},
        {11, "on", 1},
        {11, "ON", 1},
        {11, " off ", 0},
        {11, "yes", 1},
        {13, "No", 0},
        {13, "1", 1},
        {0, "LOW", 1},
        {0, "low (-12 dB)", 1},
        {0, "h", 0},
        {10, "Linear", 2},
        {10, "lin", 2},
        {10, "Log 10", 1},
        {10, "log 15 %", 0},
        {10, "2", 2},
        {14, "+30", 30},
        {14, "-6.5 dB", -6.5},
        {14, "-6.5dB", -6.5},
        {14, " 3 db ", 3},
        {12, "100 mV (-20.8 dBu)", 100},
        {12, "250", 250},
        {12, "250mv", 250},
        {12, "0 dBu", dbu0},
        {3, "7.25", 7.25},
        {5, "-2.5", -2.5},
        {5, "+2", 2},
        {1, "1e1", 10},
    };
    // Reading text does not clamp: "+30" for parameter 14 gives 30 although its maximum is 24.
    for (const Case& c : cases) {
        double v = -99;
        ASSERT_TRUE(clh::text_to_value(*in, clap_id(c.id), c.text, &v)) << c.text;
        EXPECT_NEAR(v, c.v, 1e-12) << c.id << " '" << c.text << "'";
    }
    // Several entries are near misses. "o" begins both on and off, "Log 1" begins both Log 10 %
    // and Log 15 %, 2 is past a switch's last index, 1e999 overflows a double, and 1e300 dBu is a
    // finite number whose voltage is not.
    const std::pair<int, const char*> refused[] = {
        {11, "On and on"},
        {11, "o"},
        {11, "2"},
        {11, "0.5"},
        {11, "maybe"},
        {10, "Log 1"},
        {10, "log"},
        {10, "3"},
        {15, "auto?"},
        {0, "LOWER"},
        {3, "abc"},
        {3, "loud"},
        {5, ""},
        {5, "   "},
        {3, "1,5"},
        {3, "0x10"},
        {3, "--1"},
        {3, "+-1"},
        {3, "1e999"},
        {14, "nan"},
        {14, "inf"},
        {14, "5 dBu"},
        {14, "5 x"},
        {1, "5 dB"},
        {12, "100 V"},
        {12, "100 mV (-20.8)"},
        {12, "100 mV (x dBu)"},
        {12, "100 mV -20.8 dBu"},
        {12, "1e300 dBu"},   // beyond any voltage
    };
    for (const auto& [id, text] : refused) {
        double v = -99;
        EXPECT_FALSE(clh::text_to_value(*in, clap_id(id), text, &v)) << id << " '" << text << "'";
        // A refusal leaves the caller's value as it was.
        EXPECT_EQ(v, -99);
    }
}

// value -> text -> value -> text shows the same text twice, on a fine grid over every
// parameter's range and a little beyond, and the value read back is the one shown.
TEST(Params, EveryTextReadsBackAsItself) {
    auto in = openPlugin();
    ASSERT_TRUE(in);
    for (const clh::ParamInfo& p : clh::param_list(*in)) {
        const bool choice = p.flags & CLAP_PARAM_IS_ENUM;
        // 0.01 mV for the instrument level, 0.001 of a unit for the others.
        const double step = p.id == 12 ? 0.01 : choice ? 0.01 : 0.001;
        // Half of the last digit shown is the largest rounding error allowed: 0.5 for whole
        // millivolts, 0.05 for one decimal.
        const double span = p.max - p.min, resolution = p.id == 12 ? 0.5 : choice ? 0.5 : 0.05;
        int bad = 0;
        // The grid starts 5 % of the span below the minimum and ends 5 % above the maximum. For
        // volume, k runs from -500 to 10500, so v goes from -0.5 to 10.5.
        for (double k = -0.05 * span / step; k <= 1.05 * span / step; ++k) {
            const double v = p.min + k * step;
            std::string t1, t2;
            double back = -99;
            ASSERT_TRUE(clh::value_to_text(*in, p.id, v, &t1));
            ASSERT_TRUE(clh::text_to_value(*in, p.id, t1, &back)) << p.id << " '" << t1 << "'";
            ASSERT_TRUE(clh::value_to_text(*in, p.id, back, &t2));
            // A choice can only show one of its indexes, so 2.1 for parameter 10 counts as 2;
            // other values are expected back unclamped, even out of range.
            const double shown = choice ? std::clamp(std::round(v), p.min, p.max) : v;
            // The tiny slack lets exact halves pass, such as -6.25 shown as -6.2, where the error
            // is the full 0.05 give or take floating-point noise.
            if (t2 != t1 || std::fabs(back - shown) > resolution * (1 + 1e-9)) {
                if (++bad < 5)
                    ADD_FAILURE() << p.id << ": " << v << " -> '" << t1 << "' -> " << back << " -> '" << t2
                                  << "'";
            }
        }
        EXPECT_EQ(bad, 0) << p.id;
    }
    // "nan" and "inf" parse as numbers but are no parameter value.
    std::string t;
    EXPECT_FALSE(clh::value_to_text(*in, 14, NAN, &t));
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
    // An event type has its meaning only within its space, so parameter 2 keeps 5 although the id
    // and value look valid.
    other.space_id = 7;   // another event space
    ev.push_back(other);
    clh::ParamEvent mod{0, 3, 9.0};
    // Modulation is an offset, not a new value: parameter 3 still reads 5.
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
    // Both event times lie inside the 32-frame block. -100 ends at the minimum of parameter 14,
    // while 4.5 is within range and stays.
    b.run(*in, {{5, 14, -100.0}, {9, 6, 4.5}});
    ASSERT_TRUE(clh::param_value(*in, 14, &v));
    EXPECT_EQ(v, -36.0);
    ASSERT_TRUE(clh::param_value(*in, 6, &v));
    EXPECT_EQ(v, 4.5);
}
