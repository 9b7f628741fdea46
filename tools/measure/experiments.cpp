/*
 * Plays synthetic signals through a plug-in file and reduces the output to a few figures. Each
 * experiment builds an input, passes it to render together with the rate, the parameters and,
 * where needed, a block size or a timed change, then measures the left output, or both channels
 * when they are compared. If a render fails, the experiment returns false at once, so its result
 * may be used only after true. analogMatch combines two of the others: it sets the response
 * measured by playedCurve against analogResponse, which is calculated from the circuit without
 * rendering.
 */
#include "experiments.h"

#include "aor/ac.h"
#include "model/board.h"
#include "model/outstage.h"
#include "model/settings.h"
#include "plugin/params.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "model/param_ids.h"

namespace k70m {

namespace {

constexpr double PI = 3.141592653589793;

// Rounds to the nearest sample: 2 ms at 44.1 kHz (88.2) gives 88, and a product a hair below a
// whole number does not lose a sample.
size_t samples(double seconds, double fs) { return size_t(std::lround(seconds * fs)); }

// v[k] += a sin(2 pi f k / fs + ph), by a rotating phasor renewed every 1024 samples.
void addSine(std::vector<double>& v, double f, double fs, double a, double ph) {
    const double w = 2.0 * PI * f / fs;
    const std::complex<double> step = std::polar(1.0, w);
    std::complex<double> z;
    for (size_t k = 0; k < v.size(); ++k) {
        // Also true at k = 0, where z gets its first value. Starting afresh keeps the rounding of
        // the repeated multiplications from building up over a long signal.
        if (k % 1024 == 0) z = std::polar(a, w * double(k) + ph);
        v[k] += z.imag();
        z *= step;
    }
}

std::vector<float> toFloat(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// A 55 Hz bass tone (harmonics 1/k up to 2 kHz) with a little noise, rising in three
// raised-cosine steps of 2 ms at 0.1, 0.25 and 0.4 s from 0.05 to 0.4 of full scale.
std::vector<float> bassPhrase(double fs, size_t n) {
    // The fixed seed repeats the same noise on each call, so figures from separate runs can be
    // compared.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double steps[3] = {0.1, 0.25, 0.4};
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / fs;
        // Each step doubles the envelope: 0.05, 0.1, 0.2, 0.4. The clamp holds a step's factor at
        // 1 before its time and at 2 once its 2 ms are over.
        double env = 0.05;
        for (double t0 : steps)
            env *= 1.0 + (0.5 - 0.5 * std::cos(PI * std::clamp((t - t0) / 0.002, 0.0, 1.0)));
        double x = 0.0;
        for (int h = 1; 55.0 * h < 2000.0; ++h) x += std::sin(2.0 * PI * 55.0 * h * t + 0.3 * h) / h;
        v[k] = float(env * (0.5 * x + 0.02 * noise(gen)));
    }
    return v;
}

// A plucked-string tone at f: every harmonic below 20 kHz (and 0.45 fs) at a / k^2, in
// scattered phases, so that its energy above 5 kHz (about -80 dB re full scale for
// a = 0.3) is steady from one 10 ms window to the next.
std::vector<float> stringTone(double f, double fs, double a, size_t n) {
    std::vector<double> v(n, 0.0);
    // For 55 Hz at 44.1 kHz the 0.45 fs limit (19845 Hz) decides and the last harmonic is 360; at
    // 48 kHz the 20 kHz limit does, and it is 363.
    for (int h = 1; f * h < std::min(20000.0, 0.45 * fs); ++h)
        addSine(v, f * h, fs, a / (double(h) * h), 2.4 * h * h);
    return toFloat(v);
}

}   // namespace

bool aliasRow(const std::string& clap, double fs, double levelMv, double f0, AliasRow* row,
              std::string* err) {
    Render r;
    r.fs = fs;
    r.params = {{k70::P_VOLUME, 10.0}, {k70::P_POWER_AMP, 1.0}, {k70::P_LEVEL, levelMv}};
    const size_t settle = samples(0.5, fs), n = samples(4.0, fs);
    Output o;
    if (!render(clap, r, sine(f0, fs, 0.5, settle + n), nullptr, &o, err)) return false;
    row->alias = worstAlias(o.left, fs, f0, n);
    double peak = 0.0;
    for (size_t k = settle; k < o.left.size(); ++k) peak = std::max(peak, std::fabs(double(o.left[k])));
    row->peakVolts = k70::AMP_FULL_SCALE_V * peak;
    return true;
}

bool glideFigures(const std::string& clap, double fs, const Params& params, GlideFigures* g,
                  std::string* err) {
    const std::vector<double> at = {0.25, 0.5, 0.75};
    Render r;
    r.fs = fs;
    r.params = params;
    Output o;
    if (!render(clap, r, doublingSine(fs, 0.05, at, 0.002, samples(1.0, fs)), nullptr, &o, err)) return false;
    const size_t win = samples(0.01, fs), hop = samples(0.005, fs);
    g->steadyHfDb = hfShareDb(o.left, fs, samples(at[0], fs) - win);
    for (int d = 0; d < 3; ++d) {
        const size_t t0 = samples(at[size_t(d)], fs), t1 = t0 + samples(0.1, fs);
        // A sine's steps grow with its amplitude, so a doubling passed on unchanged gives about 2.
        g->stepRatio[d] = maxStep(o.left, t0, t1) / maxStep(o.left, t0 - samples(0.05, fs), t0);
        double worst = -400.0;
        // At 48 kHz the first window starts 240 samples before the rise, so half of its 480
        // samples lie after it.
        for (size_t s = t0 - win + hop; s < t1; s += hop) worst = std::max(worst, hfShareDb(o.left, fs, s));
        g->hfDb[d] = worst;
    }
    return true;
}

bool blockSizeDb(const std::string& clap, double fs, const Params& params, double* db, std::string* err) {
    const std::vector<float> x = bassPhrase(fs, samples(0.6, fs));
    Render r;
    r.fs = fs;
    r.params = params;
    r.block = 512;
    Output ref;
    if (!render(clap, r, x, nullptr, &ref, err)) return false;
    // Exactly 0 is kept apart below because it has no finite logarithm; a difference of 1e-6 reads
    // -120 dB.
    double worst = 0.0;
    for (uint32_t b : {1u, 64u, 4096u}) {
        r.block = b;
        Output o;
        if (!render(clap, r, x, nullptr, &o, err)) return false;
        for (size_t k = 0; k < x.size(); ++k)
            worst = std::max(worst, std::fabs(double(o.left[k]) - double(ref.left[k])));
    }
    *db = worst > 0.0 ? 20.0 * std::log10(worst) : -400.0;
    return true;
}

bool channelDifference(const std::string& clap, double fs, const Params& params, double* diff,
                       std::string* err) {
    const std::vector<float> x = bassPhrase(fs, samples(0.3, fs));
    Render r;
    r.fs = fs;
    r.params = params;
    Output o;
    if (!render(clap, r, x, &x, &o, err)) return false;
    double worst = 0.0;
    for (size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::fabs(double(o.left[k]) - double(o.right[k])));
    *diff = worst;
    return true;
}

bool controlExcessDb(const std::string& clap, double fs, const Params& base, clap_id id, double from,
                     double to, double* db, std::string* err) {
    Render r;
    r.fs = fs;
    r.params = base;
    r.params.push_back({id, from});
    // At 48 kHz this is frame 24077, 13 past a multiple of 512.
    const size_t at = samples(0.5, fs) + 77;   // inside a 512-frame block
    r.changes = {{at, id, to}};
    Output o;
    if (!render(clap, r, stringTone(55.0, fs, 0.3, samples(1.0, fs)), nullptr, &o, err)) return false;
    const size_t win = samples(0.01, fs), hop = samples(0.005, fs);
    double before = -400.0, after = -400.0, during = -400.0;
    // These windows must end by the change; one reaching past it would count the disturbance as
    // steady sound.
    for (size_t s = at - samples(0.15, fs); s + win <= at; s += hop)
        before = std::max(before, hfEnergyDb(o.left, fs, s));
    // By 0.85 s the last window of the loop below has ended (at about 0.81 s), so the two spans
    // share no samples.
    for (size_t s = samples(0.85, fs); s + win <= o.left.size(); s += hop)
        after = std::max(after, hfEnergyDb(o.left, fs, s));
    for (size_t s = at - win + hop; s < at + samples(0.3, fs); s += hop)
        during = std::max(during, hfEnergyDb(o.left, fs, s));
    *db = during - std::max(before, after);
    return true;
}

bool playedCurve(const std::string& clap, double fs, const Params& params, std::vector<double>* db,
                 std::string* err) {
    auto gridF = [](int i) { return 20.0 * std::pow(1000.0, i / 119.0); };
    int points = 0;
    while (points < 120 && gridF(points) <= 0.95 * 0.5 * fs) ++points;
    db->assign(size_t(points), 0.0);
    Render r;
    r.fs = fs;
    r.params = params;
    r.params.push_back({k70::P_REFERENCE, 1.0});
    r.params.push_back({k70::P_LEVEL, 1.0});
    const size_t settle = samples(0.3, fs), n = samples(1.0, fs);
    // Each render carries its own 1 kHz tone as fr[0] and is normalised by it, so the groups join
    // into one curve. Tone t of a group is grid point group + 4 (t - 1): in group 2, tone 3 is
    // point 10.
    for (int group = 0; group < 4; ++group) {
        std::vector<double> fr = {1000.0};
        for (int i = group; i < points; i += 4) fr.push_back(gridF(i));
        std::vector<double> xd(settle + n, 0.0);
        // Spread phases keep the crest factor low.
        for (size_t t = 0; t < fr.size(); ++t) addSine(xd, fr[t], fs, 0.001, 0.7 * double(t * t));
        const std::vector<float> x = toFloat(xd);
        Output o;
        if (!render(clap, r, x, nullptr, &o, err)) return false;
        const std::vector<std::complex<double>> y = tones(o.left, fs, fr, settle, n);
        std::vector<double> h(fr.size());
        for (size_t t = 0; t < fr.size(); ++t) {
            // Has to repeat the amplitude and phases given to addSine above. The quarter turn
            // writes a sine as a cosine; only the magnitude, 0.001, affects h.
            const std::complex<double> in = 0.001 * std::polar(1.0, 0.7 * double(t * t) - PI / 2);
            h[t] = std::abs(y[t] / in);
        }
        for (size_t t = 1; t < fr.size(); ++t)
            (*db)[size_t(group) + 4 * (t - 1)] = 20.0 * std::log10(h[t] / h[0]);
    }
    return true;
}

double analogResponse(const Params& params, double f) {
    double v[k70::N_PARAMS];
    // Each slot gets its default first, since the list names only what differs. Entries are then
    // applied in order, so the last one for an id wins. Ids index v directly and must be below
    // N_PARAMS.
    for (int i = 0; i < k70::N_PARAMS; ++i) v[i] = PD[i].def;
    for (const auto& q : params) v[q.first] = q.second;
    const k70::YSetting S = k70::settingFromParams(v);
    const aor::LinNet net = k70::netY(k70::stockParts(), S, 48000.0);
    double h = std::abs(aor::responseAt(net, f, "o")) * S.jack;
    // Stages in a chain multiply, and so do their magnitudes, so h can stay a real number.
    if (S.powerAmp)
        h *= std::abs(k70::protoResponse(k70::ampEqProto(), f) * k70::protoResponse(k70::ampHpProto(), f));
    if (S.speaker)
        h *= std::abs(k70::protoResponse(k70::boxHpProto(), f) * k70::protoResponse(k70::coilLpProto(), f) *
                      k70::protoResponse(k70::coneLpProto(), f));
    return h;
}

bool analogMatch(const std::string& clap, double fs, const Params& params, AnalogMatch* m, std::string* err) {
    std::vector<double> played;
    if (!playedCurve(clap, fs, params, &played, err)) return false;
    const double ref = analogResponse(params, 1000.0);
    *m = AnalogMatch();
    for (size_t i = 0; i < played.size(); ++i) {
        // Has to be the same grid as gridF in playedCurve: played holds levels without their
        // frequencies.
        const double f = 20.0 * std::pow(1000.0, double(i) / 119.0);
        const double diff = std::fabs(played[i] - 20.0 * std::log10(analogResponse(params, f) / ref));
        for (int b = 0; b < N_ANALOG_BANDS; ++b) {
            // The tolerance keeps the end points of the grid, 20 Hz and 20 kHz, in their bands
            // even if the power is rounded across the edge.
            const bool in = f >= ANALOG_BANDS[b] * (1 - 1e-9) && f <= ANALOG_BANDS[b + 1] * (1 + 1e-9);
            if (!in || (b >= 3 && f >= 0.46 * fs)) continue;
            // worst starts at 0, so only this flag tells a band without grid points from a perfect
            // match.
            m->present[b] = true;
            m->worst[b] = std::max(m->worst[b], diff);
        }
    }
    return true;
}

Params stockTone() { return {}; }

Params brightTone() {
    return {{k70::P_VOLUME, 7.0}, {k70::P_TREBLE, 10.0}, {k70::P_MIDDLE, 7.0}, {k70::P_BASS, 2.0}};
}

Params serviceTone() {
    return {{k70::P_VOLUME, 10.0}, {k70::P_TREBLE, 10.0}, {k70::P_MIDDLE, 10.0}, {k70::P_BASS, 10.0}};
}

Params extremeTone() {
    return {{k70::P_VOLUME, 10.0}, {k70::P_TREBLE, 10.0}, {k70::P_MIDDLE, 0.0}, {k70::P_BASS, 10.0},
            {k70::P_EQ60, 5.0},    {k70::P_EQ150, -5.0},  {k70::P_EQ320, 5.0},  {k70::P_EQ640, -5.0},
            {k70::P_EQ1250, 5.0},  {k70::P_TAPER, 2.0}};
}

}   // namespace k70m
