// Preamp and tone board of the amplifier: input resistor, passive treble/bass/middle
// stack, two common-emitter stages around the volume pot, an emitter follower, a phase
// splitter whose anti-phase outputs feed five centre-tapped EQ sliders with gyrator
// resonators, and a passive output network.
//
// The circuit is described once, by describeBoard, for any builder: the netlist builder
// (named nodes, as the AC analysis and the reference compiler take it) and the stamping
// compiler the DSP core uses on the audio thread (node indices, no strings, no
// allocation). The element order below fixes the order of the capacitors, i.e. of the
// compiled system's states, which must not change between settings so that the runner
// can cross-fade between an old and a new system on one shared state.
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

// The board's nodes. GND is ground; the netlist gives the others their indices in
// order of first mention.
enum Node : int {
    IN,
    SRC,
    T,
    W,
    A,
    M,
    B2,
    C2,
    E2,
    VT_,
    VW,
    B3,
    C3,
    E3,
    B4,
    E4,
    X1,
    B5,
    C5,
    E5,
    BA,
    BB,
    W0,
    N0 = W0 + 5,
    GB0 = N0 + 5,
    GE0 = GB0 + 5,
    PO = GE0 + 5,
    O,
    GND,
    N_NODES = GND
};
constexpr int N_RC = 4;   // RC elements, whose internal nodes the builder names rc0..rc3

// Node names as the netlist knows them.
struct Names {
    std::string name[N_NODES + 1];
    Names() {
        const char* fixed[] = {"in", "src", "T",  "W",  "A",  "M",  "b2", "c2", "e2", "vt", "vw",
                               "b3", "c3",  "e3", "b4", "e4", "x1", "b5", "c5", "e5", "BA", "BB"};
        for (int i = 0; i < W0; ++i) name[i] = fixed[i];
        for (int i = 0; i < 5; ++i) {
            const std::string d(1, char('0' + i));
            name[W0 + i] = "w" + d;
            name[N0 + i] = "n" + d;
            name[GB0 + i] = "gb" + d;
            name[GE0 + i] = "ge" + d;
        }
        name[PO] = "po";
        name[O] = "o";
        name[GND] = "0";
    }
};

const Names& names() {
    static const Names nm;
    return nm;
}

double atLeast1(double v) { return v < 1.0 ? 1.0 : v; }

// The whole board for builder b: b.node(n), b.R(a, b, ohms), b.C(a, b, farads, fs),
// b.RC(a, b, ohms, farads, fs) and b.bjt(base, collector, emitter, gm, beta).
template <class Builder>
void describeBoard(Builder& b, const YParts& p, const YSetting& s, double fs) {
    b.node(IN);   // the input is mentioned first: node 0
    b.R(IN, SRC, p.rIn);

    // Tone stack. The treble pot's upper section sits in series with the treble cap;
    // the bass pot is a variable resistor W-M, the middle pot one from M to ground.
    b.RC(SRC, T, (1.0 - s.treble) * p.potTreble, p.cTreble, fs);
    b.R(T, W, p.potTreble * s.treble);
    b.R(SRC, A, p.rSrc);
    b.C(A, W, p.cBass, fs);
    b.C(A, M, p.cMid, fs);
    b.R(W, M, p.potBass * s.bass);
    b.R(M, GND, p.potMid * s.middle);

    // First common-emitter stage; base bias is 4.7k || 39k plus rBias2.
    b.RC(T, B2, p.rIn2, p.cIn2, fs);
    b.R(B2, GND, R_DIV2 + p.rBias2);
    b.R(E2, GND, p.rE2);
    b.R(C2, GND, p.rC2);
    b.C(B2, C2, p.cMiller2, fs);
    b.bjt(B2, C2, E2, gm(IC2), p.beta);

    // Volume pot, then the second common-emitter stage.
    b.C(C2, VT_, 2.2e-6, fs);
    b.R(VT_, VW, (1.0 - s.volume) * p.potVol);
    b.R(VW, GND, p.potVol * s.volume);
    b.RC(VW, B3, 560, 1e-6, fs);
    b.R(B3, GND, R_BIAS3);   // 3.9k || 39k plus 100k
    b.R(E3, GND, 3300);
    b.R(C3, GND, 15000);
    b.C(B3, C3, 1e-10, fs);
    b.bjt(B3, C3, E3, gm(IC3), p.beta);

    // Emitter follower (direct-coupled to c3), then the phase splitter.
    b.R(C3, B4, 1e-6);
    b.R(E4, GND, 10000);
    b.C(B4, E4, 1e-9, fs);
    b.bjt(B4, GND, E4, gm(IC4), p.beta);
    b.C(E4, X1, 1e-5, fs);
    b.R(X1, GND, 100000);
    b.C(X1, B5, 3.3e-6, fs);
    b.R(B5, GND, R_BIAS5);   // 10k || 33k plus 56k
    b.R(E5, GND, 4700);
    b.R(C5, GND, 4700);
    b.C(B5, C5, 1e-10, fs);
    b.bjt(B5, C5, E5, gm(IC5), p.beta);
    b.C(C5, BA, 4.7e-5, fs);
    b.C(E5, BB, 4.7e-5, fs);

    // Graphic EQ: each slider spans BA (inverted) to BB (in phase) with a grounded
    // centre tap; its wiper drives a series resonator made of cSeries and a gyrator
    // (an emitter follower acting as an inductor of about rGyr * 110k * cGyr).
    const double P = p.potEq;
    for (int i = 0; i < 5; ++i) {
        const double e = s.eq[i];
        const Node w = Node(W0 + i);
        if (e >= 0.5) {
            b.R(BA, w, atLeast1((1.0 - e) * P));
            b.R(w, GND, atLeast1((e - 0.5) * P));
            b.R(GND, BB, 0.5 * P);
        } else {
            b.R(BA, GND, 0.5 * P);
            b.R(GND, w, atLeast1((0.5 - e) * P));
            b.R(w, BB, atLeast1(e * P));
        }
        b.C(w, Node(N0 + i), p.band[i].cSeries, fs);
        b.R(Node(N0 + i), Node(GE0 + i), p.rGyr);
        b.C(Node(N0 + i), Node(GB0 + i), p.band[i].cGyr, fs);
        b.R(Node(GB0 + i), GND, 110000);
        b.C(Node(GB0 + i), Node(GE0 + i), p.cGyrBE, fs);
        b.R(Node(GE0 + i), GND, 10000);
        b.bjt(Node(GB0 + i), GND, Node(GE0 + i), gm(IC_GYR), p.beta);
    }

    // Output network.
    b.RC(C5, PO, 10000, 4.7e-6, fs);
    b.R(PO, GND, 100000);
    b.R(PO, GND, 10000);
    b.C(PO, GND, 3.3e-9, fs);
    b.C(PO, O, 1e-6, fs);
    b.R(O, GND, 100000);
}

// Builds the named netlist.
struct NetBuilder {
    aor::LinNet& net;
    const Names& k = names();
    void node(Node n) { net.N(k.name[n]); }
    void R(Node a, Node b, double ohms) { net.R(k.name[a], k.name[b], ohms); }
    void C(Node a, Node b, double farads, double fs) { net.C(k.name[a], k.name[b], farads, fs); }
    void RC(Node a, Node b, double ohms, double farads, double fs) {
        net.RC(k.name[a], k.name[b], ohms, farads, fs);
    }
    void bjt(Node base, Node col, Node em, double gm, double beta) {
        net.bjt(k.name[base], k.name[col], k.name[em], gm, beta);
    }
};

// Stamps into the compiler by node index, with the indices the netlist gives.
struct StampBuilder {
    aor::StampCompiler& sc;
    const int* index;     // by Node; -1 for ground
    const int* rcIndex;   // internal node of each RC element, in build order
    int rc = 0;
    void node(Node) {}
    void R(Node a, Node b, double ohms) { sc.R(index[a], index[b], ohms); }
    void C(Node a, Node b, double farads, double fs) { sc.C(index[a], index[b], farads, fs); }
    void RC(Node a, Node b, double ohms, double farads, double fs) {
        const int mid = rcIndex[rc++];
        sc.R(index[a], mid, ohms);
        sc.C(mid, index[b], farads, fs);
    }
    void bjt(Node base, Node col, Node em, double gm, double beta) {
        sc.bjt(index[base], index[col], index[em], gm, beta);
    }
};

}   // namespace

aor::LinNet netY(const YParts& p, const YSetting& s, double fs) {
    aor::LinNet net;
    net.res.reserve(56);
    net.caps.reserve(32);
    net.bjts.reserve(9);
    NetBuilder b{net};
    describeBoard(b, p, s, fs);
    return net;
}

aor::LinSys buildY(const YParts& parts, const YSetting& set, double fs) {
    static const std::string out("o");
    static const std::vector<std::pair<std::string, std::string>> noPairs;
    return netY(parts, set, fs).compile(out, noPairs);
}

BoardCompiler::BoardCompiler() {
    // The topology once, from the netlist itself: the indices its builder gives to the
    // named nodes and to the RC elements' internal nodes.
    const aor::LinNet net = netY(stockParts(), YSetting(), 48000.0);
    const Names& k = names();
    index.assign(N_NODES + 1, -1);
    for (int n = 0; n < N_NODES; ++n) index[n] = net.nodes.at(k.name[n]);
    rcIndex.assign(N_RC, -1);
    for (int i = 0; i < N_RC; ++i) rcIndex[i] = net.nodes.at("rc" + std::to_string(i));
    sc.init(net.nNodes, index[IN], index[O], int(net.res.size()), int(net.caps.size()), int(net.bjts.size()));
}

void BoardCompiler::prepare(aor::LinSys& s) const { sc.prepare(s); }

bool BoardCompiler::build(const YParts& parts, const YSetting& set, double fs, aor::LinSys& s) {
    sc.begin();
    StampBuilder b{sc, index.data(), rcIndex.data()};
    describeBoard(b, parts, set, fs);
    return sc.compile(s);
}

}   // namespace k70
