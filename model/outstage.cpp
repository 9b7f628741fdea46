#include "model/outstage.h"

#include <algorithm>
#include <cmath>

#include "aor/eigen.h"
#include "model/board_rate.h"
#include "model/chunk_copy.h"

namespace k70 {

namespace {

// Power-amp gain (19 + 1.99 s)/(1 + 0.01 s): 19 at DC, a pole at 1/(2 pi 10 ms) = 15.9 Hz
// and 199 above it. The s coefficient is the high-frequency gain times the pole's time
// constant, 199 x 0.01 = 1.99; the amplifier keeps the double just below 1.99.
constexpr double AMP_GAIN_DC = 19.0, AMP_TAU = 0.01;
constexpr double AMP_GAIN_HF_TAU = 1.9899999999999998;   // 199 * AMP_TAU to rounding

// Coupling high-pass after the clipper.
constexpr double AMP_HP_TAU = 0.0176;

}   // namespace

Proto ampEqProto() { return {1, {AMP_GAIN_DC, AMP_GAIN_HF_TAU}, {1, AMP_TAU}}; }

Proto ampHpProto() { return {1, {0, AMP_HP_TAU}, {1, AMP_HP_TAU}}; }

Proto boxHpProto() {
    using namespace speaker;
    const double Td = TD, Qd = Q_DRIVER, Tb = TB, QL = Q_LOSS, alpha = ALPHA;
    // (Td^2 s^2 + Td/Qd s + 1)(Tb^2 s^2 + Tb/QL s + 1) + alpha Tb^2 s^2, multiplied out.
    const double a1 = Td / Qd + Tb / QL;
    const double a2 = Td * Td + Tb * Tb + (Td / Qd) * (Tb / QL) + alpha * Tb * Tb;
    const double a3 = Td * Td * Tb / QL + Tb * Tb * Td / Qd;
    const double a4 = Td * Td * Tb * Tb;
    return {4, {0, 0, 0, 0, a4}, {1, a1, a2, a3, a4}};
}

Proto coilLpProto() { return {1, {1, 0}, {1, speaker::COIL_TAU}}; }

Proto coneLpProto() {
    using namespace speaker;
    const double w0sq = CONE_W0 * CONE_W0;   // w0^2 / (s^2 + w0/Q s + w0^2)
    return {2, {w0sq, 0, 0}, {w0sq, CONE_W0 / CONE_Q, 1}};
}

Iir design(const Proto& p, double fs) { return designIir(p.num, p.den, p.order, fs); }

void designBox(double R, SvfHp* sections) {
    // The roots of the denominator (the eigenvalues of its companion matrix), paired:
    // each conjugate pair, or two neighbouring real roots, makes one section
    // s^2 / (s^2 - (r1 + r2) s + r1 r2).
    const Proto p = boxHpProto();
    double c[16] = {};
    for (int i = 0; i < 3; ++i) c[(i + 1) * 4 + i] = 1.0;
    for (int j = 0; j < 4; ++j) c[j] = -p.den[3 - j] / p.den[4];
    aor::EigenWork w;
    w.reserve(4);
    double wr[4], wi[4];
    if (!aor::eigenvalues(c, 4, w, wr, wi)) {
        sections[0] = sections[1] = SvfHp();
        return;
    }
    // Each conjugate pair makes a section; the real roots, sorted, pair with their
    // neighbours.
    double sum[2], prod[2];
    int k = 0;
    double real[4];
    int nReal = 0;
    for (int i = 0; i < 4; ++i) {
        if (wi[i] > 0.0 && k < 2) {
            sum[k] = 2.0 * wr[i];
            prod[k++] = wr[i] * wr[i] + wi[i] * wi[i];
        } else if (wi[i] == 0.0) {
            real[nReal++] = wr[i];
        }
    }
    for (int i = 1; i < nReal; ++i)   // sorted (at most four)
        for (int j = i; j > 0 && real[j] < real[j - 1]; --j) std::swap(real[j], real[j - 1]);
    for (int i = 0; i + 1 < nReal && k < 2; i += 2) {
        sum[k] = real[i] + real[i + 1];
        prod[k++] = real[i] * real[i + 1];
    }
    for (int j = 0; j < 2; ++j) {
        const double w0 = std::sqrt(prod[j]);
        sections[j] = k == 2 ? designSvfHp(w0, w0 / -sum[j], R) : SvfHp();
    }
}

std::complex<double> protoResponse(const Proto& p, double f) {
    const std::complex<double> s(0.0, 2.0 * 3.141592653589793 * f);
    std::complex<double> n = 0.0, d = 0.0, sk = 1.0;
    for (int k = 0; k <= p.order; ++k, sk *= s) {
        n += p.num[k] * sk;
        d += p.den[k] * sk;
    }
    return n / d;
}

namespace {

// The amplifier's inputs in volts for a chunk of board outputs G at input scales L.
void ampInputs(const double* G, const double* L, int n, double* X) {
    for (int k = 0; k < n; ++k) X[k] = L[k] * G[k] * AMP_DRIVE;
}

// A low-pass prototype as a magnitude-matched section at rate R (biquad.h), fitted up to
// 22 kHz (or 0.45 R).
Biquad matched(const Proto& p, double R) {
    double a1, a2;
    matchedPoles(p.den[0], p.den[1], p.order == 2 ? p.den[2] : 0.0, R, &a1, &a2);
    return fitMagnitude(
        a1, a2, [&](double f) { return std::norm(protoResponse(p, f)); }, R, 20.0,
        std::min(22000.0, 0.45 * R));
}

}   // namespace

Biquad designCoil(double R) { return matched(coilLpProto(), R); }
Biquad designCone(double R) { return matched(coneLpProto(), R); }

void Speaker::set(const double* s) {
    box[0].ic1 = s[0];
    box[0].ic2 = s[1];
    box[1].ic1 = s[2];
    box[1].ic2 = s[3];
    coil.z1 = s[4];
    coil.z2 = s[5];
    cone.z1 = s[6];
    cone.z2 = s[7];
}

void Speaker::get(double* s) const {
    const double v[STATES] = {box[0].ic1, box[0].ic2, box[1].ic1, box[1].ic2,
                              coil.z1,    coil.z2,    cone.z1,    cone.z2};
    for (int i = 0; i < STATES; ++i) s[i] = v[i];
}

void Speaker::clear() {
    box[0].clear();
    box[1].clear();
    coil.clear();
    cone.clear();
}

// The speaker's map holds its states and a whole chunk at the board's rate.
static_assert(Speaker::STATES <= ChunkMap::MAX_STATES && 2 * PaClipper::CHUNK <= ChunkMap::MAX_N,
              "the speaker's chunk map is too small");

OutStage::OutStage(double fs, int M) : ampHp(design(ampHpProto(), M * fs)), path(fs, M) {
    designBox(M * fs, speaker.box);
    speaker.coil = designCoil(M * fs);
    speaker.cone = designCone(M * fs);
    speakerMap.design(speaker, Speaker::STATES, path.chunk());
}

void OutStage::clear() {
    ampHp.clear();
    speaker.clear();
    path.clear();
}

void OutStage::runUnheard(const double* G, const double* L, double* e) {
    constexpr int MAX = 2 * PaClipper::CHUNK;
    const int n = path.chunk();
    // The board output, as late as the clipper's would be, is the output.
    double X[MAX];
    path.delay(G, e);
    // The amplifier's input, remembered for the clipper's refill.
    ampInputs(G, L, n, X);
    path.off(X);
    // The box by its part of the speaker's map.
    double s[Speaker::STATES];
    speaker.get(s);
    speakerMap.advance(s, Speaker::BOX_STATES, e);
    speaker.set(s);
    speaker.coil.clear();
    speaker.cone.clear();
    decayCoupling();
}

void OutStage::decayCoupling() {
    // The coupling decays while the amp is off; once it has died away to nothing it is
    // left alone.
    if (ampHp.z[0] == 0.0) return;
    for (int k = 0; k < path.chunk(); ++k) ampHp.runN<1>(0.0);
    if (std::fabs(ampHp.z[0]) < 1e-30) ampHp.z[0] = 0.0;
}

void OutStage::run(const double* G, const double* L, const double* pa, const double* spk, double* e,
                   double& peak) {
    constexpr int MAX = 2 * PaClipper::CHUNK;
    const int n = path.chunk();
    bool on = false, spkOn = false;
    for (int k = 0; k < n; ++k) {
        on |= pa[k] > 0;
        spkOn |= spk[k] > 0;
    }
    // The speaker's box runs whatever the blend, so that switching the speaker on finds
    // it settled on the signal (its slowest mode takes a tenth of a second). The coil's
    // and the cone's low-passes forget within a millisecond: they run while the blend is
    // above zero and start from rest when it rises, which the 20 ms blend covers.
    if (!on && !spkOn) {
        runUnheard(G, L, e);
        return;
    }
    // The filters work on local copies, which stay in registers (the stores to the
    // output could alias the members), and are written back at the end.
    Iir hp = ampHp;

    // The amplifier works in volts (AMP_DRIVE). The board output P is delayed to stay
    // in step with the clipper's output.
    double X[MAX], V[MAX], C[MAX], P[MAX];
    path.delay(G, P);
    ampInputs(G, L, n, X);
    if (on) {
        path.on(X, V, C);
        for (int k = 0; k < n; ++k)
            if (pa[k] > 0 && std::fabs(V[k]) > peak) peak = std::fabs(V[k]);
        for (int k = 0; k < n; ++k) {
            if (pa[k] > 0) {
                const double W = hp.runN<1>(C[k]) / AMP_FULL_SCALE_V;
                P[k] = pa[k] < 1 ? (W - P[k]) * pa[k] + P[k] : W;
            } else {
                hp.runN<1>(0.0);
            }
        }
    }
    bool spkFull = true;
    for (int k = 0; k < n; ++k) spkFull &= spk[k] >= 1;
    Speaker sp = speaker;
    if (spkFull || !spkOn) {
        double s[Speaker::STATES];
        sp.get(s);
        if (spkFull) {
            speakerMap.run(s, P, e);
        } else {
            speakerMap.advance(s, Speaker::BOX_STATES, P);
            copyChunk(P, n, e);
        }
        sp.set(s);
    } else {
        for (int k = 0; k < n; ++k) {
            const double Sp = sp.step(P[k]);
            const double s = spk[k];
            e[k] = s >= 1 ? Sp : s > 0 ? (Sp - P[k]) * s + P[k] : P[k];
        }
    }
    if (!spkOn) {
        sp.coil.clear();
        sp.cone.clear();
    }
    ampHp = hp;
    speaker = sp;
    if (!on) {
        path.off(X);
        decayCoupling();
    }
}

PlayedResponse::PlayedResponse(double sampleRate)
    : R(boardFactor(sampleRate) * sampleRate),
      M(boardFactor(sampleRate)),
      corr(boardCorrection(R)),
      first(paFirstStage(sampleRate)),
      ampEq(design(ampEqProto(), R)),
      ampHp(design(ampHpProto(), R)),
      coil(designCoil(R)),
      cone(designCone(R)),
      clip(sampleRate, boardFactor(sampleRate)) {
    designBox(R, box);
}

double PlayedResponse::magnitude(double f, bool powerAmp, bool speaker) const {
    double m = std::abs(biquadResponse(corr, f, R));
    if (M == 2) m *= halfbandResponse(first.up, f / R) * halfbandResponse(first.down, f / R);
    if (powerAmp)
        m *= std::abs(iirResponse(ampEq, f, R)) * std::fabs(clip.response(f)) *
             std::abs(iirResponse(ampHp, f, R));
    if (speaker)
        m *= std::abs(svfHpResponse(box[0], f, R) * svfHpResponse(box[1], f, R) * biquadResponse(coil, f, R) *
                      biquadResponse(cone, f, R));
    return m;
}

double softClip(double v) {
    const double m = std::fabs(v);
    if (m <= CLIP_KNEE_V) return v;
    const double c = CLIP_KNEE_V + CLIP_SPAN_V * std::tanh((m - CLIP_KNEE_V) / CLIP_SPAN_V);
    return v < 0 ? -c : c;
}

double softClipIntegral(double v) {
    const double m = std::fabs(v);
    if (m <= CLIP_KNEE_V) return 0.5 * m * m;
    // ln cosh(u) = u - ln 2 + ln(1 + e^(-2u)), exact and free of overflow for u >= 0.
    const double u = (m - CLIP_KNEE_V) / CLIP_SPAN_V;
    const double lnCosh = u - M_LN2 + std::log1p(std::exp(-2.0 * u));
    return 0.5 * CLIP_KNEE_V * CLIP_KNEE_V + CLIP_KNEE_V * (m - CLIP_KNEE_V) +
           CLIP_SPAN_V * CLIP_SPAN_V * lnCosh;
}

}   // namespace k70
