#include "model/level_readout.h"

#include <cmath>

namespace k70 {

namespace {

// 0 dBu: the voltage that puts 1 mW into 600 ohm, sqrt(0.6) V (about 0.775 V RMS).
const double DBU_REF_VOLTS = std::sqrt(0.6);
// A sine's peak over its RMS value.
const double CREST_SINE = std::sqrt(2.0);
// Below this (a level of zero or less) the dBu figure stays at that of 1 nV.
constexpr double MIN_MV = 1e-6;

}   // namespace

LevelReadout levelReadout(double mvPeak) {
    // Rounded as "%.0f" rounds (to nearest, ties to even), so the figure is the one shown.
    const double mv = std::nearbyint(mvPeak);
    const double volts = (mv > MIN_MV ? mv : MIN_MV) / 1000.0;
    return {mv, 20.0 * std::log10(volts / CREST_SINE / DBU_REF_VOLTS)};
}

}   // namespace k70
