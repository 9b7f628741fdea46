/*
 * Turns test signals into plug-in recordings and recordings into figures. The signal makers feed
 * render, and the measurements read the samples it returns. The alias and high-band figures share
 * one path: kaiser weights a stretch, magnitude pads and transforms it with fft, and the bins are
 * searched or summed. tones instead correlates at the exact frequencies asked for. Apart from
 * maxStep, the measurements do not check ranges, so the stretch must lie inside y.
 */
#include "measure.h"

#include "model/halfband.h"

#include <algorithm>
#include <cmath>

namespace k70m {

namespace {

constexpr double PI = 3.141592653589793;

// In-place radix-2 transform; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // j follows i in bit-reversed order by adding one at the top bit and carrying downwards: for n
    // = 8 it runs 4, 2, 6, 1, 5, 3, 7. The test i < j swaps each pair once; 4 and 1 were already
    // exchanged at i = 1.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                // Twiddles recomputed every 64 steps keep the rounding of the recurrence small.
                if (k % 64 == 0) wk = std::polar(1.0, -2.0 * PI * double(k) / double(len));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

size_t pow2AtLeast(size_t n) {
    size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

// |X| of the Kaiser-weighted y[from .. from + n), zero-padded to m points (bins 0 .. m/2).
std::vector<double> magnitude(const std::vector<float>& y, size_t from, size_t n, double beta, size_t m) {
    const std::vector<double> w = kaiser(n, beta);
    std::vector<std::complex<double>> a(m, 0.0);
    // m must be a power of two and at least n; the points past n stay zero and only make the bins
    // finer.
    for (size_t k = 0; k < n; ++k) a[k] = double(y[from + k]) * w[k];
    fft(a);
    std::vector<double> mag(m / 2 + 1);
    for (size_t k = 0; k <= m / 2; ++k) mag[k] = std::abs(a[k]);
    return mag;
}

// Energy of the 10 ms window at `from` above 5 kHz and in all, normalised so that a
// full-scale sine has a total of 1.
void hfSplit(const std::vector<float>& y, double fs, size_t from, double& hf, double& all) {
    const size_t n = size_t(std::lround(0.01 * fs)), m = pow2AtLeast(8 * n);
    const std::vector<double> w = kaiser(n, 20.0);
    double wsq = 0.0;
    for (double v : w) wsq += v * v;
    const std::vector<double> mag = magnitude(y, from, n, 20.0, m);
    hf = all = 0.0;
    for (size_t k = 0; k <= m / 2; ++k) {
        // Inner bins also stand for their mirror images at negative frequencies, so they count
        // twice; the two end bins have no mirror.
        const double e = mag[k] * mag[k] * (k == 0 || k == m / 2 ? 1.0 : 2.0);
        all += e;
        if (double(k) * fs / double(m) > 5000.0) hf += e;
    }
    // Parseval over the padded transform: sum |X|^2 = m sum (y w)^2; a unit sine gives
    // sum (y w)^2 = wsq / 2.
    const double norm = 1.0 / (double(m) * wsq * 0.5);
    hf *= norm;
    all *= norm;
}

}   // namespace

bool render(const std::string& path, const Render& r, const std::vector<float>& left,
            const std::vector<float>* right, Output* out, std::string* err) {
    auto in = clh::open_instance(path, "", {}, err);
    if (!in) return false;
    if (!r.params.empty()) {
        std::vector<clh::ParamEvent> ev;
        for (const auto& p : r.params) ev.push_back({0, p.first, p.second});
        clh::params_flush(*in, ev);
    }
    clh::set_render_offline(*in, true);   // a loaded machine's pauses are no gaps in the audio
    if (!clh::activate(*in, r.fs, 1, r.block)) {
        if (err) *err = "activate refused";
        return false;
    }
    const uint32_t lat = clh::latency(*in);
    const bool stereo = right != nullptr;
    const size_t total = left.size() + lat;
    std::vector<float> inL(total, 0.0f), inR, outL(total, 0.0f), outR;
    std::copy(left.begin(), left.end(), inL.begin());
    if (stereo) {
        inR.assign(total, 0.0f);
        // The buffers are sized from left, so right should be no longer than left; a shorter one
        // is followed by zeros.
        std::copy(right->begin(), right->end(), inR.begin());
        outR.assign(total, 0.0f);
    }
    size_t next = 0;
    for (size_t pos = 0; pos < total; pos += r.block) {
        const uint32_t n = uint32_t(std::min<size_t>(r.block, total - pos));
        std::vector<clh::ParamEvent> ev;
        // Takes the changes that fall in this block and makes their frames relative to it: with
        // 512-sample blocks, frame 700 goes to the second block at offset 188. next never moves
        // back, hence the sorted list; a change whose frame has already passed lands at offset 0.
        for (; next < r.changes.size() && r.changes[next].frame < pos + n; ++next) {
            const Change& c = r.changes[next];
            ev.push_back({uint32_t(c.frame > pos ? c.frame - pos : 0), c.id, c.value});
        }
        const float* ins[2] = {inL.data() + pos, stereo ? inR.data() + pos : nullptr};
        float* outs[2] = {outL.data() + pos, stereo ? outR.data() + pos : nullptr};
        const clh::ProcessResult res =
            clh::process_f32(*in, ins, stereo ? 2 : 1, outs, stereo ? 2 : 1, n, ev);
        if (res.status == CLAP_PROCESS_ERROR) {
            if (err) *err = "process error";
            return false;
        }
    }
    clh::deactivate(*in);
    out->latency = lat;
    out->left.assign(outL.begin() + lat, outL.end());
    if (stereo) out->right.assign(outR.begin() + lat, outR.end());
    else out->right.clear();
    return true;
}

std::vector<float> sine(double f, double fs, double a, size_t n) {
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = float(a * std::sin(2.0 * PI * f * double(k) / fs));
    return v;
}

std::vector<float> doublingSine(double fs, double a0, const std::vector<double>& at, double rise, size_t n) {
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / fs;
        double env = a0;
        // The factors multiply, so two finished rises give 4 a0; halfway through a rise r is 0.5
        // and the factor 1.5. rise is a divisor and must be above zero.
        for (double t0 : at) {
            const double r = std::clamp((t - t0) / rise, 0.0, 1.0);
            env *= 1.0 + (0.5 - 0.5 * std::cos(PI * r));
        }
        v[k] = float(env * std::sin(2.0 * PI * 110.0 * t));
    }
    return v;
}

std::vector<double> kaiser(size_t n, double beta) {
    std::vector<double> w(n);
    const double i0 = k70::besselI0(beta);
    for (size_t k = 0; k < n; ++k) {
        // r runs from -1 to 1 over the window, for n = 5 in steps of 0.5; a single point takes the
        // centre and gets weight 1.
        const double r = n > 1 ? 2.0 * double(k) / double(n - 1) - 1.0 : 0.0;
        w[k] = k70::besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0;
    }
    return w;
}

// y must hold at least n samples, since y.size() - n is unsigned. Choose f0 so that folded
// harmonics miss its multiples: at 48 kHz the 30th harmonic of 1000 Hz folds to 18000 Hz and
// passes as a harmonic, while that of 1100 Hz folds to 15000 Hz, 400 Hz from the nearest multiple,
// and is found.
Alias worstAlias(const std::vector<float>& y, double fs, double f0, size_t n) {
    const double beta = 20.0;
    const size_t m = pow2AtLeast(n);
    const std::vector<double> mag = magnitude(y, y.size() - n, n, beta, m);
    const double bin = fs / double(m);
    // Reach of a line's main lobe, in Hz: +-sqrt(1 + (beta / pi)^2) bins of the n-point
    // transform, plus one.
    const double reach = (std::sqrt(1.0 + (beta / PI) * (beta / PI)) + 1.0) * fs / double(n);
    auto harmonic = [&](double f) {
        // k starts at 1, so lines near 0 Hz are not excused as harmonic zero.
        const double k = std::max(1.0, std::round(f / f0));
        return std::fabs(f - k * f0) <= reach;
    };
    double fund = 0.0;
    for (size_t k = 1; k < m / 2; ++k)
        if (std::fabs(double(k) * bin - f0) <= reach) fund = std::max(fund, mag[k]);
    // This value, with frequency 0, comes back when no line qualifies.
    Alias a{-400.0, 0.0};
    for (size_t k = 1; k < m / 2; ++k) {
        const double f = double(k) * bin;
        if (f < 20.0 || f > 20000.0 || harmonic(f)) continue;
        if (!(mag[k] >= mag[k - 1] && mag[k] >= mag[k + 1])) continue;
        const double db = 20.0 * std::log10(std::max(mag[k], 1e-300) / fund);
        if (db > a.dbc) a = {db, f};
    }
    return a;
}

double hfShareDb(const std::vector<float>& y, double fs, size_t from) {
    double hf, all;
    hfSplit(y, fs, from, hf, all);
    // The floors keep the logarithm finite: silence gives 0 dB here, as both floors cancel, and
    // -3000 dB in hfEnergyDb.
    return 10.0 * std::log10(std::max(hf, 1e-300) / std::max(all, 1e-300));
}

double hfEnergyDb(const std::vector<float>& y, double fs, size_t from) {
    double hf, all;
    hfSplit(y, fs, from, hf, all);
    return 10.0 * std::log10(std::max(hf, 1e-300));
}

// Both samples of a pair must lie before `to`: from = 10, to = 13 compares 10 with 11 and 11 with
// 12. A range without a pair gives 0.
double maxStep(const std::vector<float>& y, size_t from, size_t to) {
    double m = 0.0;
    for (size_t k = from; k + 1 < to && k + 1 < y.size(); ++k)
        m = std::max(m, std::fabs(double(y[k + 1]) - double(y[k])));
    return m;
}

std::vector<std::complex<double>> tones(const std::vector<float>& y, double fs, const std::vector<double>& f,
                                        size_t from, size_t n) {
    const std::vector<double> w = kaiser(n, 12.0);
    double wsum = 0.0;
    for (double v : w) wsum += v;
    std::vector<std::complex<double>> r;
    for (double fr : f) {
        std::complex<double> acc = 0.0, rot;
        const std::complex<double> step = std::polar(1.0, -2.0 * PI * fr / fs);
        for (size_t k = 0; k < n; ++k) {
            // The phase counts from sample 0 of y, not from the window's start, so results from
            // different windows compare directly. Restarting every 1024 samples limits the
            // rounding drift of rot.
            if (k % 1024 == 0) rot = std::polar(1.0, -2.0 * PI * fr * double(from + k) / fs);
            acc += double(y[from + k]) * w[k] * rot;
            rot *= step;
        }
        // Dividing by wsum undoes the window's gain; the 2 is there because a real sine has half
        // its amplitude at the positive frequency.
        r.push_back(2.0 * acc / wsum);
    }
    return r;
}

}   // namespace k70m
