/*
 * Checks the matrices that compile makes from a network, against circuits solved by hand. With one
 * state per capacitor, Vu and Vh give the capacitor voltages from the input and the states, Yu and
 * Yh give the output likewise, and Mu and Mh give the monitored node pairs. The nets are small
 * enough for each coefficient to have a closed form.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "aor/linnet.h"

using aor::LinNet;

TEST(Compile, DividerHasNoStatesAndHalfGain) {
    LinNet n;
    n.R("in", "o", 1000);
    n.R("o", "0", 1000);
    auto s = n.compile("o", {});
    EXPECT_EQ(s.n, 0);
    EXPECT_TRUE(s.Vh.empty() && s.Vu.empty() && s.G2.empty() && s.Yh.empty());
    EXPECT_NEAR(s.Yu, 0.5, 1e-15);
}

TEST(Compile, RcLowPassCoefficientsMatchClosedForm) {
    const double R = 1000, C = 1e-6, fs = 48000;
    LinNet n;
    n.R("in", "o", R);
    n.C("o", "0", C, fs);
    auto s = n.compile("o", {});
    // g = 0.001 and gc = 0.096, so the feed-through is 0.001 / 0.097, about 0.0103.
    const double g = 1 / R, gc = 2 * C * fs;
    ASSERT_EQ(s.n, 1);
    EXPECT_NEAR(s.Vu[0], g / (g + gc), 1e-15);
    EXPECT_NEAR(s.Yu, g / (g + gc), 1e-15);
    EXPECT_NEAR(s.Vh[0], 1 / (g + gc), 1e-15);
    EXPECT_NEAR(s.Yh[0], 1 / (g + gc), 1e-15);
    // The state update is h = G2 * v - h, which needs twice the companion conductance.
    EXPECT_DOUBLE_EQ(s.G2[0], 2 * gc);
}

TEST(Compile, OutputAtInputIsUnityFeedThrough) {
    LinNet n;
    n.R("in", "a", 1000);
    n.C("a", "0", 1e-6, 48000);
    auto s = n.compile("in", {});
    EXPECT_DOUBLE_EQ(s.Yu, 1.0);
    // The input node is held by the source, so no capacitor state may leak into it.
    EXPECT_EQ(s.Yh[0], 0.0);
}

TEST(Compile, MissingNodesThrow) {
    LinNet noIn;
    noIn.R("a", "o", 1);
    EXPECT_THROW(noIn.compile("o", {}), std::out_of_range);
    LinNet n;
    n.R("in", "o", 1);
    EXPECT_THROW(n.compile("0", {}), std::out_of_range);
    EXPECT_THROW(n.compile("zz", {}), std::out_of_range);
    // Monitor node names are looked up as strictly as the output name.
    EXPECT_THROW(n.compile("o", {{"o", "nope"}}), std::out_of_range);
}

TEST(Compile, ParallelResistorsEqualHalfValue) {
    LinNet a, b;
    a.R("in", "o", 1000);
    a.R("o", "0", 3000);
    a.R("o", "0", 3000);
    a.C("o", "0", 1e-7, 48000);
    b.R("in", "o", 1000);
    b.R("o", "0", 1500);
    b.C("o", "0", 1e-7, 48000);
    auto sa = a.compile("o", {}), sb = b.compile("o", {});
    EXPECT_NEAR(sa.Yu, sb.Yu, 1e-15);
    EXPECT_NEAR(sa.Vh[0], sb.Vh[0], 1e-15);
}

TEST(Compile, TransistorStageGainIsMinusGmRl) {
    // Base driven by the input, emitter grounded: only gm (C,B) and gm/beta (B,B) are
    // stamped, so the collector voltage is -gm*RL*vin exactly.
    const double gm = 0.04, RL = 4700;
    LinNet n;
    n.bjt("in", "o", "0", gm, 200);
    n.R("o", "0", RL);
    auto s = n.compile("o", {});
    // Here the gain is -0.04 * 4700 = -188.
    EXPECT_NEAR(s.Yu, -gm * RL, 1e-12);
}

TEST(Compile, MonitorRowsMeasureNodePairs) {
    LinNet n;
    n.R("in", "a", 1000);
    n.R("a", "o", 1000);
    n.R("o", "0", 2000);
    n.C("o", "0", 1e-6, 48000);
    auto none = n.compile("o", {});
    EXPECT_TRUE(none.Mh.empty() && none.Mu.empty());
    // Each pair reads V(first) - V(second), so the drops in-a and a-o plus V(o) must add up to the
    // unit input.
    auto s = n.compile("o", {{"in", "a"}, {"a", "o"}});
    ASSERT_EQ(s.Mh.size(), 2u);
    ASSERT_EQ(s.Mh[0].size(), 1u);
    // With zero state the capacitor is its companion conductance gc: the 1k from "a" to
    // "o" carries V(o)/2000 + gc*V(o).
    EXPECT_NEAR(s.Mu[0] + s.Mu[1] + s.Yu, 1.0, 1e-12);
    // The capacitor sits from "o" to ground, so Vu[0] is also V(o); the bracket is the current
    // through the 1k, and 1000 turns it into the drop.
    EXPECT_NEAR(s.Mu[1], 1000.0 * (s.Yu / 2000.0 + s.Vu[0] * 2 * 1e-6 * 48000), 1e-9);
}
