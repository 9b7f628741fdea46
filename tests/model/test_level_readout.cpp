// The instrument level's read-out: whole millivolts as printf shows them, and the dBu of
// exactly those millivolts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/level_readout.h"

TEST(LevelReadout, DbuComesFromTheMillivoltsShown) {
    for (double v = 1; v <= 5000; v += 0.005) {
        const k70::LevelReadout r = k70::levelReadout(v);
        char shown[64], own[64];
        std::snprintf(shown, sizeof shown, "%.0f", v);
        std::snprintf(own, sizeof own, "%.0f", r.mv);
        ASSERT_STREQ(own, shown) << v;
        // RMS of a sine with that peak, against 0.775 V.
        const double dbu = 20 * std::log10(std::atof(shown) / 1000 / std::sqrt(2.0) / 0.7745966692414834);
        ASSERT_NEAR(r.dbu, dbu, 1e-12) << v;
    }
    EXPECT_NEAR(k70::levelReadout(1095.4).dbu, 20 * std::log10(1095.0 / 1095.4451150103323), 1e-12);
    EXPECT_NEAR(k70::levelReadout(0.0).dbu, -180.8, 0.05);   // floored at 1 nV
}
