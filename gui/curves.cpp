// Response curves: the analytic speaker model, the small-signal board response relative
// to 1 kHz, and the rate-limited recompute policy of the editor frame.
#include "gui/curves.h"

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <exception>
#include <mutex>

#include "aor/ac.h"
#include "gui/view.h"
#include "model/board.h"
#include "model/outstage.h"
#include "model/param_ids.h"

namespace ygui {

namespace {

constexpr double FALLBACK_FS = 48000.0;

// Speaker model constants (model/outstage.h): a = 1/(2 pi 34.2 Hz) of the driver
// resonance with its Q 0.34, b = 1/(2 pi 50 Hz) of the box tuning with its losses QL 7,
// w0 = 2 pi 4 kHz cone roll-off (Q 0.7), Le/Re = 0.33 mH / 6.15 ohm.
constexpr double TWO_PI = k70::speaker::TWO_PI;
constexpr double SP_A = k70::speaker::TD, SP_Q_DRIVER = k70::speaker::Q_DRIVER;
constexpr double SP_B = k70::speaker::TB, SP_Q_LOSS = k70::speaker::Q_LOSS;
constexpr double SP_ALPHA = k70::speaker::ALPHA;
constexpr double SP_W0 = k70::speaker::CONE_W0, SP_W0SQ = SP_W0 * SP_W0, SP_Q_CONE = k70::speaker::CONE_Q;
constexpr double SP_LE_RE = k70::speaker::COIL_TAU;

}   // namespace

double curveFreq(int i) { return PLOT_F_LO * std::exp(PLOT_LN_SPAN * i / (CURVE_POINTS - 1.0)); }

double speakerMag(double f) {
    const double w = TWO_PI * f;
    const double aw = SP_A * w, bw = SP_B * w;
    const double t = 1.0 - aw * aw, u = 1.0 - bw * bw;
    const double p = aw / SP_Q_DRIVER, q = bw / SP_Q_LOSS;
    // Fourth-order high-pass of the vented box: driver resonance and port tuning.
    const double d1 = std::abs(std::complex<double>(t * u - p * q - SP_ALPHA * bw * bw, u * p + t * q));
    // Voice-coil inductance against the coil resistance.
    const double d2 = std::abs(std::complex<double>(1.0, w * SP_LE_RE));
    // Second-order cone break-up low-pass.
    const double d3 = std::abs(std::complex<double>(SP_W0SQ - w * w, w * SP_W0 / SP_Q_CONE));
    const double ab = SP_A * SP_B;
    return ab * ab * w * w * w * w / d1 * (1.0 / d2) * (SP_W0SQ / d3);
}

double relDb(double h, double ref) {
    double r = h / ref;
    if (!(r > 1e-12)) r = 1e-12;   // also catches NaN from a zero reference
    return 20.0 * std::log10(r);
}

void responseCurve(const k70::YSetting& S, double fs, std::vector<double>& v) {
    if (!(fs > 0.0) || !std::isfinite(fs)) fs = FALLBACK_FS;
    const aor::LinNet net = k70::netY(k70::stockParts(), S, fs);
    double ref = std::abs(aor::responseAt(net, 1000.0, "o")) * S.jack;
    static const double SP_1K = speakerMag(1000.0);   // the reference's speaker factor
    if (S.speaker) ref *= SP_1K;
    v.resize(CURVE_POINTS);
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const double f = curveFreq(i);
        double h = std::abs(aor::responseAt(net, f, "o")) * S.jack;
        if (S.speaker) h *= speakerMag(f);
        v[i] = relDb(h, ref);
    }
}

namespace {

// The service curve depends only on the jack gain, the speaker switch and the rate, so
// the last one computed is kept: while a tone control turns, a recomputation costs one
// netlist and 121 analyses instead of two and 242. Shared by every view in the process.
struct ServiceCache {
    std::mutex mtx;
    bool valid = false;
    double jack = 0.0, fs = 0.0;
    bool speaker = false;
    std::vector<double> curve;
};

ServiceCache& serviceCache() {
    static ServiceCache c;
    return c;
}

}   // namespace

void fillCurves(const k70::YSetting& current, double fs, std::vector<double>& cur, std::vector<double>& svc) {
    k70::YSetting now = current;
    now.powerAmp = false;    // the plot is the board's small-signal response only
    k70::YSetting service;   // default record: every pot at 10, EQ flat
    service.level = current.level;
    service.jack = current.jack;
    service.speaker = current.speaker;
    service.powerAmp = false;
    responseCurve(now, fs, cur);

    ServiceCache& c = serviceCache();
    std::lock_guard<std::mutex> lock(c.mtx);
    if (!(c.valid && c.jack == service.jack && c.speaker == service.speaker && c.fs == fs)) {
        c.valid = false;
        responseCurve(service, fs, c.curve);
        c.jack = service.jack;
        c.speaker = service.speaker;
        c.fs = fs;
        c.valid = true;
    }
    svc = c.curve;
}

std::string curveKeyOf(const double* p) {
    static const int IDS[12] = {k70::P_JACK,  k70::P_VOLUME, k70::P_TREBLE, k70::P_MIDDLE,
                                k70::P_BASS,  k70::P_EQ60,   k70::P_EQ150,  k70::P_EQ320,
                                k70::P_EQ640, k70::P_EQ1250, k70::P_TAPER,  k70::P_SPEAKER};
    char buf[256];
    size_t n = 0;
    buf[0] = '\0';
    for (int id : IDS) {
        if (n >= sizeof buf - 1) break;
        const int w = std::snprintf(buf + n, sizeof buf - n, "%.4g|", p[id]);
        if (w < 0) break;
        n += static_cast<size_t>(w);
        if (n > sizeof buf - 1) n = sizeof buf - 1;
    }
    return std::string(buf, n);
}

bool updateCurves(Gui& g, const double* p, double now) {
    if (!g.curves) {
        g.curvePending = false;
        return false;
    }
    std::string key = curveKeyOf(p);
    if (key == g.curveKey) {
        g.curvePending = false;
        return false;
    }
    if (now - g.curveTime > 0.1 || g.curCurve.empty()) {
        try {
            g.curves(g.curCurve, g.svcCurve);
        } catch (const std::exception&) {
            // A failed analysis leaves an empty plot for this setting rather than
            // aborting the frame; the next change of the key tries again.
            g.curCurve.clear();
            g.svcCurve.clear();
        }
        g.curveKey = std::move(key);
        g.curveTime = now;
        g.curvePending = false;
        return true;
    }
    g.curvePending = true;
    return false;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}   // namespace ygui
