// Stock component values of the preamp board and the control mapping from the
// sixteen plug-in parameters (plain units, indexed by parameter id).
#include "model/settings.h"

#include <cmath>

#include "model/param_ids.h"

namespace k70 {

YParts stockParts() {
    YParts p{};
    p.rIn = 5600;
    p.rSrc = 10000;
    p.cTreble = 3.3e-9;
    p.cBass = 4.7e-6;
    p.cMid = 0.47 * 1e-6;
    p.potTreble = 25000;
    p.potBass = 25000;
    p.potMid = 1000;
    p.cIn2 = 1e-6;
    p.rIn2 = 220;
    p.rBias2 = 100000;
    p.cMiller2 = 1e-10;
    p.beta = 300;
    p.rE2 = 1500;
    p.rC2 = 10000;
    p.potVol = 25000;
    p.potEq = 50000;
    p.rGyr = 680;
    p.cGyrBE = 1e-9;
    p.band[0] = {6.8 * 1e-6, 0.027 * 1e-6};   // 60 Hz
    p.band[1] = {0.68 * 1e-6, 2.2e-8};        // 150 Hz
    p.band[2] = {3.3e-7, 1e-8};               // 320 Hz
    p.band[3] = {1.5e-7, 5.6e-9};             // 640 Hz
    p.band[4] = {8.2e-8, 2.7e-9};             // 1250 Hz
    return p;
}

namespace {

// Log pot law of the given base (taperBase in settings.h).
double logTaper(double x, double base) { return (std::pow(base, x) - 1.0) / (base - 1.0); }

}   // namespace

YSetting settingFromParams(const double* p) {
    YSetting s;
    const double law = std::round(p[P_TAPER]);   // halves away from zero
    const double dial[4] = {p[P_TREBLE], p[P_BASS], p[P_MIDDLE], p[P_VOLUME]};
    double pos[4];
    for (int k = 0; k < 4; ++k) {
        const double x = dial[k] / 10.0;
        if (law >= 2.0) pos[k] = x;                                    // "Linear"
        else if (law == 1.0) pos[k] = logTaper(x, TAPER_BASE_LOG10);   // "Log 10 %"
        else pos[k] = logTaper(x, TAPER_BASE_LOG15);                   // "Log 15 %"
    }
    s.treble = pos[0];
    s.bass = pos[1];
    s.middle = pos[2];
    s.volume = pos[3] < 0.001 ? 0.001 : pos[3];
    for (int i = 0; i < N_EQ_BANDS; ++i) s.eq[i] = 1.0 - (p[P_EQ60 + i] + 5.0) / 10.0;
    s.level = p[P_LEVEL] / 1000.0;
    s.jack = p[P_JACK] > 0.5 ? JACK_LOW_GAIN : 1.0;
    s.powerAmp = p[P_POWER_AMP] > 0.5;
    s.speaker = p[P_SPEAKER] > 0.5;
    return s;
}

}   // namespace k70
