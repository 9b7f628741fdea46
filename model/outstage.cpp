#include "model/outstage.h"

#include <cmath>

namespace k70 {

Proto ampEqProto() { return {1, {19, 1.9899999999999998}, {1, 0.01}}; }

Proto ampHpProto() { return {1, {0, 0.0176}, {1, 0.0176}}; }

Proto boxHpProto() {
    const double Td = 1.0 / (2.0 * M_PI * 34.2);   // driver resonance
    const double Qd = 0.34;                        // driver total Q
    const double Tb = 1.0 / (2.0 * M_PI * 50.0);   // box tuning
    const double QL = 7.0;                         // box losses
    const double alpha = 4.3076923076923075;       // driver / box compliance
    // (Td^2 s^2 + Td/Qd s + 1)(Tb^2 s^2 + Tb/QL s + 1) + alpha Tb^2 s^2, multiplied out.
    const double a1 = Td / Qd + Tb / QL;
    const double a2 = Td * Td + Tb * Tb + (Td / Qd) * (Tb / QL) + alpha * Tb * Tb;
    const double a3 = Td * Td * Tb / QL + Tb * Tb * Td / Qd;
    const double a4 = Td * Td * Tb * Tb;
    return {4, {0, 0, 0, 0, a4}, {1, a1, a2, a3, a4}};
}

Proto coilLpProto() { return {1, {1, 0}, {1, 5.365853658536585e-5}}; }

Proto coneLpProto() {
    // w0^2 and w0/Q for w0 = 2 pi 4000, Q = 0.7.
    return {2, {631654681.6697189, 0, 0}, {631654681.6697189, 35903.916041026205, 1}};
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
    if (m <= CLIP_KNEE) return v;
    const double c = CLIP_KNEE + CLIP_SPAN * std::tanh((m - CLIP_KNEE) / CLIP_SPAN);
    return v < 0 ? -c : c;
}

double softClipIntegral(double v) {
    const double m = std::fabs(v);
    if (m <= CLIP_KNEE) return 0.5 * m * m;
    // ln cosh(u) = u - ln 2 + ln(1 + e^(-2u)), exact and free of overflow for u >= 0.
    const double u = (m - CLIP_KNEE) / CLIP_SPAN;
    const double lnCosh = u - M_LN2 + std::log1p(std::exp(-2.0 * u));
    return 0.5 * CLIP_KNEE * CLIP_KNEE + CLIP_KNEE * (m - CLIP_KNEE) + CLIP_SPAN * CLIP_SPAN * lnCosh;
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
