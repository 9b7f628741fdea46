// The loudness figure the factory presets are tuned by: K-weighting filters equal to the
// coefficients ITU-R BS.1770 publishes for 48 kHz, and the standard's calibration point.
#include "loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Loudness, KWeightingHasTheStandardsCoefficientsAt48k) {
    const k70r::Biquad s = k70r::kShelf(48000), h = k70r::kHighPass(48000);
    const double tol = 1e-8;
    EXPECT_NEAR(s.b0, 1.53512485958697, tol);
    EXPECT_NEAR(s.b1, -2.69169618940638, tol);
    EXPECT_NEAR(s.b2, 1.19839281085285, tol);
    EXPECT_NEAR(s.a1, -1.69065929318241, tol);
    EXPECT_NEAR(s.a2, 0.73248077421585, tol);
    EXPECT_EQ(h.b0, 1.0);
    EXPECT_EQ(h.b1, -2.0);
    EXPECT_EQ(h.b2, 1.0);
    EXPECT_NEAR(h.a1, -1.99004745483398, tol);
    EXPECT_NEAR(h.a2, 0.99007225036621, tol);
}

TEST(Loudness, FullScaleSineAt997HzReadsMinus3Lufs) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        std::vector<float> x(size_t(fs * 4));
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * 997.0 * double(i) / fs));
        k70r::Loudness l(fs);
        l.add(x.data(), x.size());
        EXPECT_NEAR(l.lufs(), -3.01, 0.05) << fs;
        // Half the amplitude, 6 dB less; silence has no loudness.
        for (float& v : x) v *= 0.5f;
        k70r::Loudness h(fs);
        h.add(x.data(), x.size());
        EXPECT_NEAR(h.lufs(), -3.01 - 6.02, 0.05) << fs;
    }
    EXPECT_TRUE(std::isinf(k70r::Loudness(48000).lufs()));
}
