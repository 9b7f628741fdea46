// Preamp and tone board of the amplifier: input resistor, passive treble/bass/middle
// stack, two common-emitter stages around the volume pot, an emitter follower, a phase
// splitter whose anti-phase outputs feed five centre-tapped EQ sliders with gyrator
// resonators, and a passive output network.
//
// The element order below fixes the order of the capacitors, i.e. of the compiled
// system's states, which must not change between settings so that the runner can
// cross-fade between an old and a new system on one shared state.
#include "model/board.h"

#include <string>

namespace k70 {

namespace {

// Small-signal transconductance of a transistor at collector current ic: ic / VT, with
// the thermal voltage VT = 25.85 mV.
constexpr double VT = 0.02585;
constexpr double gm(double ic) { return ic / VT; }

// Two resistors in parallel.
constexpr double par(double a, double b) { return a * b / (a + b); }

// Base bias of the stages: each base divider seen from the base (the two divider
// resistors in parallel), plus a series resistor where there is one. The first stage's
// series resistor is the part rBias2.
constexpr double R_DIV2 = par(4700, 39000);             // 4194.508...
constexpr double R_BIAS3 = par(3900, 39000) + 100000;   // 103545.45...
constexpr double R_BIAS5 = par(10000, 33000) + 56000;   // 63674.41...

// Collector currents of the two common-emitter stages, the follower, the phase
// splitter and each gyrator, in amperes.
constexpr double IC2 = 1.4e-3, IC3 = 0.588e-3, IC4 = 2.06e-3, IC5 = 1.306e-3, IC_GYR = 1.44e-3;

// Node names, built once: the netlist is rebuilt on the audio thread while a control
// moves, so the per-rebuild cost should not include constructing these strings.
struct Names {
    std::string in{"in"}, src{"src"}, T{"T"}, W{"W"}, A{"A"}, M{"M"}, gnd{"0"};
    std::string b2{"b2"}, c2{"c2"}, e2{"e2"}, vt{"vt"}, vw{"vw"};
    std::string b3{"b3"}, c3{"c3"}, e3{"e3"}, b4{"b4"}, e4{"e4"}, x1{"x1"};
    std::string b5{"b5"}, c5{"c5"}, e5{"e5"}, BA{"BA"}, BB{"BB"}, po{"po"}, o{"o"};
    std::string w[5], n[5], gb[5], ge[5];
    Names() {
        for (int i = 0; i < 5; ++i) {
            const std::string d(1, char('0' + i));
            w[i] = "w" + d;
            n[i] = "n" + d;
            gb[i] = "gb" + d;
            ge[i] = "ge" + d;
        }
    }
};

const Names& names() {
    static const Names nm;
    return nm;
}

double atLeast1(double v) { return v < 1.0 ? 1.0 : v; }

}   // namespace

aor::LinNet netY(const YParts& p, const YSetting& s, double fs) {
    const Names& k = names();
    aor::LinNet net;
    net.res.reserve(56);
    net.caps.reserve(32);
    net.bjts.reserve(9);

    net.N(k.in);
    net.R(k.in, k.src, p.rIn);

    // Tone stack. The treble pot's upper section sits in series with the treble cap;
    // the bass pot is a variable resistor W-M, the middle pot one from M to ground.
    net.RC(k.src, k.T, (1.0 - s.treble) * p.potTreble, p.cTreble, fs);
    net.R(k.T, k.W, p.potTreble * s.treble);
    net.R(k.src, k.A, p.rSrc);
    net.C(k.A, k.W, p.cBass, fs);
    net.C(k.A, k.M, p.cMid, fs);
    net.R(k.W, k.M, p.potBass * s.bass);
    net.R(k.M, k.gnd, p.potMid * s.middle);

    // First common-emitter stage; base bias is 4.7k || 39k plus rBias2.
    net.RC(k.T, k.b2, p.rIn2, p.cIn2, fs);
    net.R(k.b2, k.gnd, R_DIV2 + p.rBias2);
    net.R(k.e2, k.gnd, p.rE2);
    net.R(k.c2, k.gnd, p.rC2);
    net.C(k.b2, k.c2, p.cMiller2, fs);
    net.bjt(k.b2, k.c2, k.e2, gm(IC2), p.beta);

    // Volume pot, then the second common-emitter stage.
    net.C(k.c2, k.vt, 2.2e-6, fs);
    net.R(k.vt, k.vw, (1.0 - s.volume) * p.potVol);
    net.R(k.vw, k.gnd, p.potVol * s.volume);
    net.RC(k.vw, k.b3, 560, 1e-6, fs);
    net.R(k.b3, k.gnd, R_BIAS3);   // 3.9k || 39k plus 100k
    net.R(k.e3, k.gnd, 3300);
    net.R(k.c3, k.gnd, 15000);
    net.C(k.b3, k.c3, 1e-10, fs);
    net.bjt(k.b3, k.c3, k.e3, gm(IC3), p.beta);

    // Emitter follower (direct-coupled to c3), then the phase splitter.
    net.R(k.c3, k.b4, 1e-6);
    net.R(k.e4, k.gnd, 10000);
    net.C(k.b4, k.e4, 1e-9, fs);
    net.bjt(k.b4, k.gnd, k.e4, gm(IC4), p.beta);
    net.C(k.e4, k.x1, 1e-5, fs);
    net.R(k.x1, k.gnd, 100000);
    net.C(k.x1, k.b5, 3.3e-6, fs);
    net.R(k.b5, k.gnd, R_BIAS5);   // 10k || 33k plus 56k
    net.R(k.e5, k.gnd, 4700);
    net.R(k.c5, k.gnd, 4700);
    net.C(k.b5, k.c5, 1e-10, fs);
    net.bjt(k.b5, k.c5, k.e5, gm(IC5), p.beta);
    net.C(k.c5, k.BA, 4.7e-5, fs);
    net.C(k.e5, k.BB, 4.7e-5, fs);

    // Graphic EQ: each slider spans BA (inverted) to BB (in phase) with a grounded
    // centre tap; its wiper drives a series resonator made of cSeries and a gyrator
    // (an emitter follower acting as an inductor of about rGyr * 110k * cGyr).
    const double P = p.potEq;
    for (int i = 0; i < 5; ++i) {
        const double e = s.eq[i];
        const std::string& w = k.w[i];
        if (e >= 0.5) {
            net.R(k.BA, w, atLeast1((1.0 - e) * P));
            net.R(w, k.gnd, atLeast1((e - 0.5) * P));
            net.R(k.gnd, k.BB, 0.5 * P);
        } else {
            net.R(k.BA, k.gnd, 0.5 * P);
            net.R(k.gnd, w, atLeast1((0.5 - e) * P));
            net.R(w, k.BB, atLeast1(e * P));
        }
        net.C(w, k.n[i], p.band[i].cSeries, fs);
        net.R(k.n[i], k.ge[i], p.rGyr);
        net.C(k.n[i], k.gb[i], p.band[i].cGyr, fs);
        net.R(k.gb[i], k.gnd, 110000);
        net.C(k.gb[i], k.ge[i], p.cGyrBE, fs);
        net.R(k.ge[i], k.gnd, 10000);
        net.bjt(k.gb[i], k.gnd, k.ge[i], gm(IC_GYR), p.beta);
    }

    // Output network.
    net.RC(k.c5, k.po, 10000, 4.7e-6, fs);
    net.R(k.po, k.gnd, 100000);
    net.R(k.po, k.gnd, 10000);
    net.C(k.po, k.gnd, 3.3e-9, fs);
    net.C(k.po, k.o, 1e-6, fs);
    net.R(k.o, k.gnd, 100000);
    return net;
}

aor::LinSys buildY(const YParts& parts, const YSetting& set, double fs) {
    static const std::string out("o");
    static const std::vector<std::pair<std::string, std::string>> noPairs;
    return netY(parts, set, fs).compile(out, noPairs);
}

}   // namespace k70
