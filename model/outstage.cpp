#include "model/outstage.h"

#include <cmath>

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

OutStageResponse::OutStageResponse(double sampleRate)
    : fs(sampleRate),
      ampEq(design(ampEqProto(), fs)),
      ampHp(design(ampHpProto(), fs)),
      boxHp(design(boxHpProto(), fs)),
      coilLp(design(coilLpProto(), fs)),
      coneLp(design(coneLpProto(), fs)),
      clip(fs) {}

double OutStageResponse::magnitude(double f, bool powerAmp, bool speaker) const {
    double m = 1.0;
    if (powerAmp)
        m *= std::abs(iirResponse(ampEq, f, fs)) * std::fabs(clip.response(f)) *
             std::abs(iirResponse(ampHp, f, fs));
    if (speaker)
        m *= std::abs(iirResponse(boxHp, f, fs) * iirResponse(coilLp, f, fs) * iirResponse(coneLp, f, fs));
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

double outStage(OutStageRefs st, double G, double L, double pa, double spk) {
    // The amplifier works in volts: the relative board output times the input scale
    // (volts per full-scale unit), times the fixed gain of 8.15 into the amplifier.
    double V = L * G * 8.15;
    V = st.ampEq.run(V);
    const double Gd = st.pa.delay(G);   // the board output in step with the clipper's output

    double P;
    if (pa > 0) {
        if (std::fabs(V) > st.paPeak) st.paPeak = std::fabs(V);
        const double W = st.ampHp.run(st.pa.on(V));
        P = W / 48.0;   // back to full-scale units
        if (pa < 1) P = (P - Gd) * pa + Gd;
    } else {
        st.pa.off(V);
        st.ampHp.run(0.0);   // let the coupling decay while off
        P = Gd;
    }

    const double Sp = st.coneLp.run(st.coilLp.run(st.boxHp.run(P)));
    if (spk >= 1) return Sp;
    if (spk > 0) return (Sp - P) * spk + P;
    return P;
}

}   // namespace k70
