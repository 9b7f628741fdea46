// Stock component values and the mapping from parameter values to a control setting.
#include "model/param_ids.h"
#include <gtest/gtest.h>

#include <cmath>

#include "model/settings.h"

using k70::settingFromParams;
using k70::YSetting;

namespace {

// Parameter defaults by id (jack HIGH, pots at 5, EQ flat, Log 15 %, amp off, 100 mV,
// speaker off, 0 dB, auto reference).
struct Params {
    // The values go by position, with the parameter id as the index, so an id inserted or moved in
    // the enum shifts these defaults without a compile error. If N_PARAMS grows past the list, the
    // extra entries are zero.
    double p[k70::N_PARAMS] = {0, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
};

// Relies on the four pots holding ids 1 to 4. Every other parameter keeps its default, so the EQ
// stays flat and both stages stay off.
Params pots(double dial, double taper) {
    Params q;
    for (int id = 1; id <= 4; ++id) q.p[id] = dial;
    q.p[k70::P_TAPER] = taper;
    return q;
}

}   // namespace

TEST(StockParts, ValuesIncludingTheFourProducts) {
    const k70::YParts p = k70::stockParts();
    // want and got pair up by index: a field added to one must go at the same place in the other,
    // with both sizes and the loop bound raised to match.
    const double want[19] = {5600,   10000, 3.3e-9, 4.7e-6, 4.6999999999999995e-7,
                             25000,  25000, 1000,   1e-6,   220,
                             100000, 1e-10, 300,    1500,   10000,
                             25000,  50000, 680,    1e-9};
    const double got[19] = {p.rIn,    p.rSrc,   p.cTreble, p.cBass,  p.cMid,     p.potTreble, p.potBass,
                            p.potMid, p.cIn2,   p.rIn2,    p.rBias2, p.cMiller2, p.beta,      p.rE2,
                            p.rC2,    p.potVol, p.potEq,   p.rGyr,   p.cGyrBE};
    // Compared exactly, so even a last-bit change in how a value is computed fails here.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    // The three long decimals here and cMid above are the four products; the other values are
    // plain decimals.
    const double bands[5][2] = {{6.799999999999999e-6, 2.6999999999999997e-8},
                                {6.800000000000001e-7, 2.2e-8},
                                {3.3e-7, 1e-8},
                                {1.5e-7, 5.6e-9},
                                {8.2e-8, 2.7e-9}};
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(p.band[b].cSeries, bands[b][0]) << "band " << b;
        EXPECT_EQ(p.band[b].cGyr, bands[b][1]) << "band " << b;
    }
    // The products are not the nearest doubles of the decimals.
    EXPECT_NE(p.cMid, 4.7e-7);
    EXPECT_NE(p.band[0].cSeries, 6.8e-6);
}

TEST(SettingFromParams, TaperBasesAndJackGain) {
    // B = ((1 - m)/m)^2 for the fraction m at half rotation: the doubles the law uses.
    EXPECT_EQ(k70::TAPER_BASE_LOG15, 32.111111111111114);
    // m = 0.1 gives (0.9 / 0.1)^2 = 81.
    EXPECT_EQ(k70::TAPER_BASE_LOG10, 81.0);
    EXPECT_EQ(k70::JACK_LOW_GAIN, 0.2445320496623083);
    EXPECT_NEAR(20 * std::log10(k70::JACK_LOW_GAIN), -12.23, 0.005);
}

TEST(SettingFromParams, TaperLaws) {
    // r is the square root of the Log 15 % base, so B^0.25 is sqrt(r) = 2.3805 and the
    // quarter-turn value is 1.3805 / 31.111 = 0.04437.
    const double r = 0.85 / 0.15;
    const double LOG15_AT_QUARTER = (std::sqrt(r) - 1) / (r * r - 1);
    EXPECT_NEAR(LOG15_AT_QUARTER, 0.044372, 5e-7);
    // {dial, taper value, expected treble/bass/middle, expected volume}
    struct Case {
        double dial, taper, pos, vol;
    };
    // At half rotation the law (sqrt(B) - 1) / (B - 1) reduces to 1 / (sqrt(B) + 1): 1 / 6.667 =
    // 0.15 and 1 / 10 = 0.1. pos and vol differ only at dial 0, where the volume stops at its
    // floor.
    const Case cases[] = {
        {10, 0, 1.0, 1.0},
        {10, 1, 1.0, 1.0},
        {10, 2, 1.0, 1.0},
        {0, 0, 0.0, 0.001},
        {0, 1, 0.0, 0.001},
        {0, 2, 0.0, 0.001},
        {5, 0, 0.15, 0.15},
        {5, 1, 0.1, 0.1},
        {5, 2, 0.5, 0.5},
        // (B^0.25 - 1)/(B - 1) = (sqrt(0.85/0.15) - 1)/(B - 1) with B = (0.85/0.15)^2,
        // and with B = 81: (3 - 1)/80.
        {2.5, 0, LOG15_AT_QUARTER, LOG15_AT_QUARTER},
        {2.5, 1, 0.025, 0.025},
        {2.5, 2, 0.25, 0.25},
        // Rounding of the taper choice: halves away from zero.
        {5, 0.49, 0.15, 0.15},
        {5, 0.5, 0.1, 0.1},
        {5, 1.49, 0.1, 0.1},
        {5, 1.5, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        const YSetting s = settingFromParams(pots(c.dial, c.taper).p);
        SCOPED_TRACE(testing::Message() << "dial " << c.dial << " taper " << c.taper);
        EXPECT_NEAR(s.treble, c.pos, 1e-12);
        EXPECT_NEAR(s.bass, c.pos, 1e-12);
        EXPECT_NEAR(s.middle, c.pos, 1e-12);
        EXPECT_NEAR(s.volume, c.vol, 1e-12);
    }
}

TEST(SettingFromParams, VolumeFloorOnlyBelowOneThousandth) {
    Params q = pots(0.005, 2);   // linear: 0.0005 -> floored
    EXPECT_EQ(settingFromParams(q.p).volume, 0.001);
    EXPECT_EQ(settingFromParams(q.p).treble, 0.0005);   // tone pots are not floored
    q = pots(0.02, 2);                                  // 0.002 stays
    // Compared to within a few units in the last place, since dial 0.02 scaled to a rotation need
    // not round to the double nearest 0.002.
    EXPECT_DOUBLE_EQ(settingFromParams(q.p).volume, 0.002);
    q = pots(0.5, 1);   // log: (81^0.05 - 1)/80 = 0.00307...
    EXPECT_NEAR(settingFromParams(q.p).volume, (std::exp(0.05 * std::log(81.0)) - 1) / 80, 1e-15);
}

TEST(SettingFromParams, EqLevelJackAndSwitches) {
    Params q;
    // The slider runs backwards: position = (5 - dB) / 10, so +5 dB gives 0, flat gives 0.5 and -1
    // dB gives 0.6.
    const double eqIn[5] = {5, 0, -5, 2.5, -1};
    const double eqOut[5] = {0, 0.5, 1, 0.25, 0.6};
    for (int i = 0; i < 5; ++i) q.p[5 + i] = eqIn[i];
    // The parameter is in millivolts and the setting in volts: 5000 becomes 5.0, and 1 below
    // becomes 0.001.
    q.p[k70::P_LEVEL] = 5000;
    q.p[k70::P_JACK] = 1;
    q.p[k70::P_POWER_AMP] = 1;
    YSetting s = settingFromParams(q.p);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.eq[i], eqOut[i], 1e-15) << "band " << i;
    EXPECT_EQ(s.level, 5.0);
    EXPECT_EQ(s.jack, 0.2445320496623083);
    EXPECT_NEAR(20 * std::log10(s.jack), -12.23, 0.005);
    EXPECT_TRUE(s.powerAmp);
    EXPECT_FALSE(s.speaker);

    q.p[k70::P_LEVEL] = 1;
    q.p[k70::P_JACK] = 0.5;   // thresholds are strict
    q.p[k70::P_POWER_AMP] = 0.5;
    // Just above the threshold, so the speaker turns on while the jack and power amp, at exactly
    // 0.5, stay at their off values.
    q.p[k70::P_SPEAKER] = 0.51;
    s = settingFromParams(q.p);
    EXPECT_EQ(s.level, 0.001);
    EXPECT_EQ(s.jack, 1.0);
    EXPECT_FALSE(s.powerAmp);
    EXPECT_TRUE(s.speaker);
}

TEST(SettingFromParams, OutputLevelAndReferenceDoNotEnter) {
    Params a, b;
    // a and b differ in these two ids alone, so exact equality below shows that neither value
    // leaks into the fields compared.
    b.p[k70::P_OUTPUT] = -36;
    b.p[k70::P_REFERENCE] = 1;
    const YSetting sa = settingFromParams(a.p), sb = settingFromParams(b.p);
    EXPECT_EQ(sa.volume, sb.volume);
    EXPECT_EQ(sa.level, sb.level);
    EXPECT_EQ(sa.jack, sb.jack);
}

TEST(SettingFromParams, DefaultRecordIsAllPotsUpFlatHighBothOff) {
    // A default YSetting has its pots at 10, unlike Params, whose pots start at 5; hence the dial
    // of 10 below.
    const YSetting d;
    for (double taper : {0.0, 1.0, 2.0}) {
        const YSetting s = settingFromParams(pots(10, taper).p);
        // Full rotation must give exactly 1.0 under each taper, as the comparisons allow no
        // rounding. The EQ, level, jack and switches come from the Params defaults, so changing a
        // default in either struct alone breaks the match.
        EXPECT_EQ(s.treble, d.treble);
        EXPECT_EQ(s.bass, d.bass);
        EXPECT_EQ(s.middle, d.middle);
        EXPECT_EQ(s.volume, d.volume);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(s.eq[i], d.eq[i]);
        EXPECT_EQ(s.level, d.level);
        EXPECT_EQ(s.jack, d.jack);
        EXPECT_EQ(s.powerAmp, d.powerAmp);
        EXPECT_EQ(s.speaker, d.speaker);
    }
}
