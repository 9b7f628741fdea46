/*
 * Checks what the network builder records before anything is solved: node numbers, and one row per
 * element holding node indices followed by values. Nodes are numbered as elements first name them,
 * so the order of the calls fixes every index expected here.
 */
#include <gtest/gtest.h>

#include "aor/linnet.h"

using aor::LinNet;

TEST(Builder, NodesAreNumberedByFirstMentionAndGroundIsMinusOne) {
    LinNet n;
    EXPECT_EQ(n.N("0"), -1);
    EXPECT_EQ(n.nNodes, 0);
    EXPECT_TRUE(n.nodes.empty());
    // Only the exact name "0" is ground; "00" is an ordinary node.
    EXPECT_EQ(n.N("00"), 0);
    EXPECT_EQ(n.N(""), 1);
    EXPECT_EQ(n.N("00"), 0);
    EXPECT_EQ(n.nNodes, 2);
    LinNet t;
    t.bjt("b", "c", "e", 0.01, 100);
    EXPECT_EQ(t.nodes.at("b"), 0);
    EXPECT_EQ(t.nodes.at("c"), 1);
    EXPECT_EQ(t.nodes.at("e"), 2);
    EXPECT_EQ(t.bjts[0][3], 0.01);
    EXPECT_EQ(t.bjts[0][4], 100);
}

TEST(Builder, ResistorFloorIsOneMilliohm) {
    struct Case {
        double ohms, g;
    } cases[] = {
        {0.0, 1000.0}, {-5.0, 1000.0}, {0.001, 1.0 / 0.001}, {0.0009, 1000.0}, {2000.0, 0.0005},
    };
    // The conductance is 1 / max(ohms, 0.001), so zero, negative and 0.0009 ohms all give 1000.
    for (auto c : cases) {
        LinNet n;
        n.R("a", "0", c.ohms);
        EXPECT_EQ(n.res[0][2], c.g) << c.ohms;
        EXPECT_EQ(n.res[0][0], 0.0);
        EXPECT_EQ(n.res[0][1], -1.0);
    }
}

TEST(Builder, CapacitorStoresCompanionConductanceAndRate) {
    LinNet n;
    n.C("a", "0", 1e-6, 48000);
    // The trapezoidal companion conductance is 2 * C * fs = 2 * 1e-6 * 48000.
    EXPECT_DOUBLE_EQ(n.caps[0][2], 0.096);
    EXPECT_EQ(n.caps[0][1], -1.0);
    EXPECT_EQ(n.fs, 48000);
}

TEST(Builder, RcElementsGetInternalNodesResistorOnTheFirstSide) {
    LinNet n;
    // The first call numbers x, rc0, y as 0, 1, 2; later calls reuse x and y and add only rc1 and
    // rc2.
    for (int i = 0; i < 3; ++i) n.RC("x", "y", 100, 1e-6, 44100);
    EXPECT_EQ(n.rcCount, 3);
    ASSERT_EQ(n.res.size(), 3u);
    ASSERT_EQ(n.caps.size(), 3u);
    EXPECT_EQ(n.nodes.at("x"), 0);
    EXPECT_EQ(n.nodes.at("rc0"), 1);
    EXPECT_EQ(n.nodes.at("y"), 2);
    for (int i = 0; i < 3; ++i) {
        const int mid = n.nodes.at("rc" + std::to_string(i));
        EXPECT_EQ(n.res[i][0], 0.0);
        EXPECT_EQ(n.res[i][1], mid);
        EXPECT_EQ(n.caps[i][0], mid);
        EXPECT_EQ(n.caps[i][1], 2.0);
    }
    // A caller naming "rc1" reaches the second element's internal node.
    EXPECT_EQ(n.N("rc1"), n.nodes.at("rc1"));
}
