#include "model/board_rate.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "aor/ac.h"
#include "model/board.h"
#include "model/param_ids.h"
#include "model/settings.h"

namespace k70 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double FIT_LO = 20.0, FIT_HI = 22000.0;

Biquad design(double R) {
    Biquad q;
    if (!(R < BOARD_CORRECT_BELOW)) return q;
    // The stock setting: every pot at 5, the equaliser flat, the first taper.
    double p[N_PARAMS] = {};
    for (int id : {P_VOLUME, P_TREBLE, P_MIDDLE, P_BASS}) p[id] = 5.0;
    const aor::LinNet net = netY(stockParts(), settingFromParams(p), 48000.0);
    auto power = [&](double f) {
        const double h = std::abs(aor::responseAt(net, f, "o"));
        return h * h;
    };
    // The ratio of the circuit to its image at rate R; 1 at DC, where there is no squeeze
    // (and the board's coupling capacitors leave nothing to divide).
    const auto ratio = [&](double f) {
        if (f < FIT_LO) return 1.0;
        const double fw = R / PI * std::tan(PI * f / R);
        return power(f) / power(fw);
    };
    return fitMagnitude(0.0, 0.0, ratio, R, FIT_LO, std::min(FIT_HI, 0.45 * R));
}

}   // namespace

Biquad boardCorrection(double R) {
    static std::mutex mtx;
    static std::vector<std::pair<double, Biquad>> done;
    std::lock_guard<std::mutex> lock(mtx);
    for (const auto& d : done)
        if (d.first == R) return d.second;
    const Biquad q = design(R);
    done.emplace_back(R, q);
    return q;
}

}   // namespace k70
