// The netlist compiler for the audio thread: the same modified nodal analysis as
// LinNet::compile, driven by node indices instead of names, in storage sized once.
//
// A caller that knows its circuit's topology (the node indices LinNet gives, the "in"
// and output nodes, the number of capacitors) initialises a StampCompiler once; each
// rebuild then clears the matrix, stamps the elements in the netlist's order, factors
// once and solves all n + 1 right-hand sides together, vectorised across them. The
// matrix, the pivots and every solution are computed with the same operations in the
// same order as LinNet::compile, so the result is the same system; nothing allocates
// after init and prepare.
#pragma once

#include <cstdint>
#include <vector>

#include "aor/linnet.h"

namespace aor {

struct StampCompiler {
    // nNodes nodes (ground excluded), the indices of "in" and of the output node, and
    // the numbers of resistors, capacitors and transistors every build will add.
    // Allocates.
    void init(int nNodes, int inNode, int outNode, int nRes, int nCaps, int nBjts);
    // Sizes a system record for n states (allocates unless the record already has the
    // room, see reserveSys).
    void prepare(LinSys& s) const;

    // Starts a build: clears the element lists.
    void begin();
    // The elements of LinNet, by node index (-1 is ground), in the netlist's order.
    void R(int a, int b, double ohms);
    void C(int a, int b, double farads, double sampleRate);
    void bjt(int base, int collector, int emitter, double gm, double beta);
    // Stamps (resistors, then capacitors, then transistors, each in the order added,
    // as LinNet::compile does), factors and solves; writes the system into s, which
    // is sized by prepare (no allocation when it has the room). Monitor rows are not
    // produced. False, with s unchanged, when the build added other numbers of
    // elements than init was told.
    bool compile(LinSys& s);

    int states() const { return n; }

private:
    struct Two {
        int a, b;
        double g;   // conductance, or a capacitor's companion conductance 2*C*fs
    };
    struct Bjt {
        int base, collector, emitter;
        double gm, beta;
    };
    int m = 0;   // nodes; variable m is the input source's current
    int N = 0;   // m + 1
    int in = 0, out = 0;
    int n = 0;   // capacitors
    int W = 0;   // right-hand sides (n + 1), padded to a multiple of four
    int nRes = 0, nBjts = 0;
    int resCount = 0, capCount = 0, bjtCount = 0;
    std::vector<Two> res;
    std::vector<Two> caps;
    std::vector<Bjt> bjts;
    std::vector<double> G;                    // N x N, row-major; L and U after factoring
    std::vector<uint64_t> rowMask, colMask;   // where G may be nonzero (N <= 64)
    std::vector<int> perm;                    // N
    std::vector<double> X;                    // N x W: one column per right-hand side, then per solution
    std::vector<int> cols;                    // scratch: the nonzero coefficients of one triangle row
};

}   // namespace aor
