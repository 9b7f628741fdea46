// The audio thread's compile against the reference: the same system from the same
// circuit, and the masked factorisation against the dense one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "aor/dense.h"
#include "aor/linnet.h"
#include "aor/stampcompile.h"

namespace {

// A small amplifier-like circuit with every element kind, grounded and floating
// capacitors and a transistor, given by node index (the order LinNet numbers them).
struct Ladder {
    double r1, r2, c1, c2;
};

void describe(aor::LinNet& n, const Ladder& v, double fs) {
    n.R("in", "a", v.r1);
    n.C("a", "0", v.c1, fs);
    n.RC("a", "b", v.r2, v.c2, fs);   // creates rc0 between a and b
    n.R("b", "0", 47000);
    n.bjt("b", "c", "e", 0.04, 250);
    n.R("e", "0", 1000);
    n.R("c", "0", 10000);
    n.C("b", "c", 1e-10, fs);
    n.C("c", "o", 1e-6, fs);
    n.R("o", "0", 100000);
}

void stamp(aor::StampCompiler& sc, const aor::LinNet& net, const Ladder& v, double fs) {
    auto ix = [&](const char* name) { return std::string(name) == "0" ? -1 : net.nodes.at(name); };
    sc.begin();
    sc.R(ix("in"), ix("a"), v.r1);
    sc.C(ix("a"), -1, v.c1, fs);
    sc.R(ix("a"), ix("rc0"), v.r2);
    sc.C(ix("rc0"), ix("b"), v.c2, fs);
    sc.R(ix("b"), -1, 47000);
    sc.bjt(ix("b"), ix("c"), ix("e"), 0.04, 250);
    sc.R(ix("e"), -1, 1000);
    sc.R(ix("c"), -1, 10000);
    sc.C(ix("b"), ix("c"), 1e-10, fs);
    sc.C(ix("c"), ix("o"), 1e-6, fs);
    sc.R(ix("o"), -1, 100000);
}

void expectSame(const aor::LinSys& a, const aor::LinSys& b) {
    ASSERT_EQ(a.n, b.n);
    auto near = [](double x, double y) {
        return std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y));
    };
    for (size_t i = 0; i < a.Vh.size(); ++i) EXPECT_TRUE(near(a.Vh[i], b.Vh[i])) << "Vh " << i;
    for (int i = 0; i < a.n; ++i) {
        EXPECT_TRUE(near(a.Vu[i], b.Vu[i])) << "Vu " << i;
        EXPECT_TRUE(near(a.Yh[i], b.Yh[i])) << "Yh " << i;
        EXPECT_EQ(a.G2[i], b.G2[i]) << "G2 " << i;
    }
    EXPECT_TRUE(near(a.Yu, b.Yu));
}

}   // namespace

TEST(StampCompile, SameSystemAsTheNetlistCompilerForEveryValueSet) {
    const Ladder sets[] = {{1000, 2200, 1e-7, 4.7e-6}, {0, 1e6, 1e-9, 1e-6}, {1e-4, 10, 4.7e-5, 1e-10}};
    aor::StampCompiler sc;
    aor::LinSys s;
    bool initialised = false;
    for (double fs : {44100.0, 192000.0}) {
        for (const Ladder& v : sets) {
            aor::LinNet net;
            describe(net, v, fs);
            if (!initialised) {
                sc.init(net.nNodes, net.nodes.at("in"), net.nodes.at("o"), int(net.res.size()),
                        int(net.caps.size()), int(net.bjts.size()));
                initialised = true;
            }
            stamp(sc, net, v, fs);
            ASSERT_TRUE(sc.compile(s));
            expectSame(net.compile("o", {}), s);
        }
    }
    // A build that adds another number of elements than announced is refused.
    sc.begin();
    sc.R(0, 1, 100);
    EXPECT_FALSE(sc.compile(s));
}

TEST(StampCompile, MaskedFactorisationEqualsTheDenseOne) {
    // Sparse random matrices with ties, zero columns below the diagonal and exact
    // cancellations: the masked factorisation picks the same pivots and leaves the
    // same numbers.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 9);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 3 + trial % 40;
        std::vector<double> a(size_t(n) * n, 0.0);
        std::vector<uint64_t> rows(n, 0), cols(n, 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int r = pick(rng);
                if (i != j && r > 2) continue;
                const double v = r == 0 ? 1.0 : (r == 1 ? -1.0 : double(pick(rng)) - 4.5);
                a[size_t(i) * n + j] = v;
                rows[i] |= uint64_t(1) << j;
                cols[j] |= uint64_t(1) << i;
            }
        std::vector<double> b = a;
        std::vector<int> pa(n), pb(n);
        aor::luFactor(a.data(), n, pa.data());
        aor::luFactorMasked(b.data(), n, pb.data(), rows.data(), cols.data());
        ASSERT_EQ(pa, pb) << "trial " << trial;
        for (size_t k = 0; k < a.size(); ++k) {
            if (std::isnan(a[k])) {
                EXPECT_TRUE(std::isnan(b[k]));
            } else {
                EXPECT_EQ(a[k], b[k]) << "trial " << trial << " entry " << k;
            }
            // Every entry that can be nonzero is in the masks.
            const int i = int(k) / n, j = int(k) % n;
            if (b[k] != 0.0) {
                EXPECT_TRUE((rows[i] >> j) & 1 && (cols[j] >> i) & 1) << trial << " " << k;
            }
        }
    }
}
