// Response curves: the small-signal response of what the plug-in plays, relative to
// 1 kHz, and the rate-limited recompute policy of the editor frame.
#include "gui/curves.h"

#include <chrono>
#include <cmath>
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

constexpr double PI = 3.141592653589793;
constexpr double FALLBACK_FS = 48000.0;
constexpr double REF_F = 1000.0;   // the curves are relative to their value here

// |response| of the system the plug-in runs for setting S, at f (Hz): the compiled board
// is the bilinear image of its netlist at the board's rate R, so its digital response at
// f is the analog one at the warped frequency (R / pi) tan(pi f / R); around it the
// correction, the rate changes and the output stage's digital filters, and the jack gain.
double played(const aor::LinNet& net, const k70::PlayedResponse& out, const k70::YSetting& S, double f) {
    const double R = out.boardRate();
    const double fw = R / PI * std::tan(PI * f / R);
    return std::abs(aor::responseAt(net, fw, "o")) * S.jack * out.magnitude(f, S.powerAmp, S.speaker);
}

}   // namespace

double curveFreq(int i) { return PLOT_F_LO * std::exp(PLOT_LN_SPAN * i / (CURVE_POINTS - 1.0)); }

int curvePointsBelow(double fs) {
    int n = 0;
    while (n < CURVE_POINTS && curveFreq(n) < 0.5 * fs) ++n;
    return n;
}

double relDb(double h, double ref) {
    double r = h / ref;
    if (!(r > 1e-12)) r = 1e-12;   // also catches NaN from a zero reference
    return 20.0 * std::log10(r);
}

void responseCurve(const k70::YSetting& S, double fs, std::vector<double>& v) {
    if (!(fs > 0.0) || !std::isfinite(fs)) fs = FALLBACK_FS;
    const aor::LinNet net = k70::netY(k70::stockParts(), S, fs);
    const k70::PlayedResponse out(fs);
    const double ref = played(net, out, S, REF_F);
    v.resize(size_t(curvePointsBelow(fs)));
    for (size_t i = 0; i < v.size(); ++i) v[i] = relDb(played(net, out, S, curveFreq(int(i))), ref);
}

namespace {

// The service curve depends only on the jack gain, the two stage switches and the rate, so
// the last one computed is kept: while a tone control turns, a recomputation costs one
// netlist and 121 analyses instead of two and 242. Shared by every view in the process.
struct ServiceCache {
    std::mutex mtx;
    bool valid = false;
    double jack = 0.0, fs = 0.0;
    bool speaker = false, powerAmp = false;
    std::vector<double> curve;
};

ServiceCache& serviceCache() {
    static ServiceCache c;
    return c;
}

}   // namespace

void fillCurves(const k70::YSetting& current, double fs, std::vector<double>& cur, std::vector<double>& svc) {
    k70::YSetting service;   // default record: every pot at 10, EQ flat
    service.level = current.level;
    service.jack = current.jack;
    service.speaker = current.speaker;
    service.powerAmp = current.powerAmp;   // through the same stages as the current curve
    responseCurve(current, fs, cur);

    ServiceCache& c = serviceCache();
    std::lock_guard<std::mutex> lock(c.mtx);
    if (!(c.valid && c.jack == service.jack && c.speaker == service.speaker &&
          c.powerAmp == service.powerAmp && c.fs == fs)) {
        c.valid = false;
        responseCurve(service, fs, c.curve);
        c.jack = service.jack;
        c.speaker = service.speaker;
        c.powerAmp = service.powerAmp;
        c.fs = fs;
        c.valid = true;
    }
    svc = c.curve;
}

std::string curveKeyOf(const double* p) {
    static const int IDS[13] = {k70::P_JACK,  k70::P_VOLUME,    k70::P_TREBLE, k70::P_MIDDLE, k70::P_BASS,
                                k70::P_EQ60,  k70::P_EQ150,     k70::P_EQ320,  k70::P_EQ640,  k70::P_EQ1250,
                                k70::P_TAPER, k70::P_POWER_AMP, k70::P_SPEAKER};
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
