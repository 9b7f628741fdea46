// Netlist builder and compiler: modified nodal analysis of the trapezoidal companion
// circuit, factorised once, solved for a unit input and a unit history current per
// capacitor. The n + 1 solutions are the coefficients of the discrete-time system.
#include "aor/linnet.h"

#include "aor/dense.h"
#include "aor/stamp.h"

#include <cmath>
#include <stdexcept>

namespace aor {

// Indices run from 0 in order of first mention and never change, so elements stored earlier stay
// valid as the net grows.
int LinNet::N(const std::string& name) {
    if (name == "0") return -1;
    auto it = nodes.find(name);
    if (it != nodes.end()) return it->second;
    nodes.emplace(name, nNodes);
    return nNodes++;
}

void LinNet::R(const std::string& a, const std::string& b, double ohms) {
    // Indices share an array with the conductance, so they are held as doubles; compile casts them
    // back, and ground's -1 survives the trip.
    const double ia = N(a);
    const double ib = N(b);
    // The two branches meet at 0.001 ohm (1000 S); a zero resistance takes the first, so nothing
    // divides by zero.
    const double g = ohms < 0.001 ? 1000.0 : 1.0 / ohms;
    res.push_back({ia, ib, g});
}

void LinNet::C(const std::string& a, const std::string& b, double farads, double sampleRate) {
    const double ia = N(a);
    const double ib = N(b);
    caps.push_back({ia, ib, 2.0 * farads * sampleRate});
    // Only the latest rate is kept, so one net's capacitors must all be given the same rate.
    fs = sampleRate;
}

void LinNet::RC(const std::string& a, const std::string& b, double ohms, double farads, double sampleRate) {
    // The name lives in the same map as the caller's, so a caller's own node called "rc0" would be
    // joined to the first internal one.
    const std::string mid = "rc" + std::to_string(rcCount++);
    R(a, mid, ohms);
    C(mid, b, farads, sampleRate);
}

void LinNet::bjt(const std::string& base, const std::string& collector, const std::string& emitter, double gm,
                 double beta) {
    const double b = N(base);
    const double c = N(collector);
    const double e = N(emitter);
    bjts.push_back({b, c, e, gm, beta});
}

namespace {

// Ground has no row in the solution; its potential is 0 by definition.
inline double nodeV(const std::vector<double>& x, int node) { return node >= 0 ? x[node] : 0.0; }

}   // namespace

void sizeSys(LinSys& s, int n) {
    s.n = n;
    s.Vh.assign(size_t(n) * n, 0.0);
    s.Vu.assign(n, 0.0);
    s.G2.assign(n, 0.0);
    s.Yh.assign(n, 0.0);
    s.Yu = 0.0;
    s.Mh.clear();
    s.Mu.clear();
}

// States are numbered in the order of the C calls, which fixes the meaning of every row and column
// of the result.
LinSys LinNet::compile(const std::string& out,
                       const std::vector<std::pair<std::string, std::string>>& mon) const {
    const int m = nNodes;
    const int Nn = m + 1;
    std::vector<double> G(size_t(Nn) * Nn, 0.0);
    std::vector<int> perm(Nn, 0);
    auto at = [&G, Nn](int r, int c) -> double& { return G[size_t(r) * Nn + c]; };
    for (const auto& r : res) stampAdmittance(at, int(r[0]), int(r[1]), r[2]);
    for (const auto& c : caps) stampAdmittance(at, int(c[0]), int(c[1]), c[2]);
    for (const auto& q : bjts) stampBjt(at, int(q[0]), int(q[1]), int(q[2]), q[3], q[4]);
    const int K = nodes.at("in");
    // Unknown m is the source's current: its column feeds that current into node K, and its row
    // sets V(in) equal to the right-hand side's entry m.
    at(K, m) = 1.0;
    at(m, K) = 1.0;
    luFactor(G.data(), Nn, perm.data());

    LinSys s;
    const int n = int(caps.size());
    sizeSys(s, n);
    // Ground is not in the map, so "0" throws here and as a monitored node, like an unknown name.
    const int o = nodes.at(out);
    std::vector<std::pair<int, int>> pairs;
    for (const auto& p : mon) {
        const int a = nodes.at(p.first);
        const int b = nodes.at(p.second);
        pairs.emplace_back(a, b);
    }
    // Must follow sizeSys, which clears the monitor rows.
    s.Mh.assign(pairs.size(), std::vector<double>(n, 0.0));
    s.Mu.assign(pairs.size(), 0.0);

    std::vector<double> r(Nn);
    for (int j = 0; j <= n; ++j) {
        std::fill(r.begin(), r.end(), 0.0);
        if (j < n) {
            const int a = int(caps[j][0]), b = int(caps[j][1]);
            // History current j alone, 1 A into a and out of b; r[m] stays 0, which holds the
            // input at 0 V.
            if (a >= 0) r[a] += 1.0;
            if (b >= 0) r[b] -= 1.0;
        } else {
            r[m] = 1.0;
        }
        luSolve(G.data(), Nn, perm.data(), r.data());
        for (int i = 0; i < n; ++i) {
            const double v = nodeV(r, int(caps[i][0])) - nodeV(r, int(caps[i][1]));
            if (j < n) s.Vh[size_t(i) * n + j] = v;
            else s.Vu[i] = v;
        }
        for (size_t p = 0; p < pairs.size(); ++p) {
            const double v = nodeV(r, pairs[p].first) - nodeV(r, pairs[p].second);
            if (j < n) s.Mh[p][j] = v;
            else s.Mu[p] = v;
        }
        if (j < n) s.Yh[j] = r[o];
        else s.Yu = r[o];
    }
    // With capacitor current i = gc*v - h, the next history is gc*v + i = 2*gc*v - h. For 1 uF at
    // 48 kHz, gc is 0.096 S and G2 0.192.
    for (int i = 0; i < n; ++i) s.G2[i] = 2.0 * caps[i][2];
    return s;
}

}   // namespace aor
