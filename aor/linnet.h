// Netlists of small linear circuits and their compilation into discrete-time systems.
//
// A LinNet holds resistors, capacitors and small-signal bipolar transistors between
// named nodes. Capacitors are stored already as the conductance of their trapezoidal
// companion model at a given sample rate (gc = 2*C*fs), so compiling needs no sample
// rate; the rate is remembered so the AC analysis can recover C = gc / (2*fs).
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace aor {

// A compiled circuit: with h the capacitors' history currents, u the input voltage,
//   v  = Vu*u + Vh*h        (capacitor voltages)
//   y  = Yu*u + Yh*h        (output voltage)
//   h' = G2 .* v - h        (trapezoidal rule, element-wise)
struct LinSys {
    int n = 0;                // states = capacitors
    std::vector<double> Vh;   // n*n, row-major: Vh[i*n + j]
    std::vector<double> Vu;   // n
    std::vector<double> G2;   // n, 2*gc = 4*C*fs
    std::vector<double> Yh;   // n
    double Yu = 0.0;
    std::vector<std::vector<double>> Mh;   // one row of n per monitored node pair
    std::vector<double> Mu;                // one per monitored node pair
};

// Sizes s for n states, every coefficient zero and no monitor rows (allocates only
// where the vectors lack the room).
void sizeSys(LinSys& s, int n);

struct LinNet {
    std::map<std::string, int> nodes;   // name -> index; ground "0" is never entered
    int nNodes = 0;
    std::vector<std::array<double, 3>> res;    // {a, b, conductance}
    std::vector<std::array<double, 3>> caps;   // {a, b, companion conductance 2*C*fs}
    std::vector<std::array<double, 5>> bjts;   // {base, collector, emitter, gm, beta}
    int rcCount = 0;
    double fs = 0.0;

    // Node index by name, created on first mention; "0" is ground (-1).
    int N(const std::string& name);
    // Resistor; anything below 1 milliohm is taken as 1 milliohm (1000 S).
    void R(const std::string& a, const std::string& b, double ohms);
    void C(const std::string& a, const std::string& b, double farads, double sampleRate);
    // Resistor from a to a new internal node "rc<k>", capacitor from there to b.
    void RC(const std::string& a, const std::string& b, double ohms, double farads, double sampleRate);
    // Hybrid-pi transistor without output resistance or junction capacitances.
    void bjt(const std::string& base, const std::string& collector, const std::string& emitter, double gm,
             double beta);

    // Modified nodal analysis of the companion circuit with an ideal voltage source
    // driving "in"; output = V(out). Throws std::out_of_range for missing node names.
    LinSys compile(const std::string& out, const std::vector<std::pair<std::string, std::string>>& mon) const;
};

}   // namespace aor
