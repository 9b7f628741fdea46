// Complex modified nodal analysis at one frequency: the same stamps and the same
// factorisation as the compiler, with capacitors as admittances j*w*C and the input as
// an ideal 1 V source.
#include "aor/ac.h"

#include "aor/dense.h"
#include "aor/stamp.h"

#include <cmath>
#include <vector>

namespace aor {

std::complex<double> responseAt(const LinNet& net, double f, const std::string& out) {
    using cd = std::complex<double>;
    const int m = net.nNodes;
    const int N = m + 1;
    std::vector<cd> Y(size_t(N) * N, cd(0.0, 0.0));
    auto at = [&](int r, int c) -> cd& { return Y[size_t(r) * N + c]; };
    const double w = 2.0 * M_PI * f;   // angular frequency
    for (const auto& r : net.res) stampAdmittance(at, int(r[0]), int(r[1]), cd(r[2], 0.0));
    for (const auto& c : net.caps)
        stampAdmittance(at, int(c[0]), int(c[1]), cd(0.0, w * (c[2] / (2.0 * net.fs))));
    for (const auto& q : net.bjts) stampBjt(at, int(q[0]), int(q[1]), int(q[2]), q[3], q[4]);
    const int K = net.nodes.at("in");
    at(K, m) = 1.0;
    at(m, K) = 1.0;
    std::vector<cd> r(N, cd(0.0, 0.0));
    r[m] = 1.0;

    std::vector<int> perm(N, 0);
    luFactor(Y.data(), N, perm.data());
    luSolve(Y.data(), N, perm.data(), r.data());
    return r[net.nodes.at(out)];
}

}   // namespace aor
