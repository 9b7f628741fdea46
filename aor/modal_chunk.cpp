// The modal form over a whole chunk: the powers of the block-diagonal L that carry the
// state and the inputs across it.
#include <algorithm>

#include "aor/modal.h"

namespace aor {

namespace {

using LD = long double;

int padded(int k) { return (k + MODAL_LANES - 1) / MODAL_LANES * MODAL_LANES; }
// A chunk's samples are padded to a multiple of eight: the kernels' output products take
// one, two, four or eight vectors of them.
int paddedSamples(int n) { return (n + CHUNK_SAMPLE_LANES - 1) / CHUNK_SAMPLE_LANES * CHUNK_SAMPLE_LANES; }

// The blocks of L, read from the modal form (the state array's layout: real modes,
// the pairs' first coordinates, their second coordinates, the cluster).
struct Blocks {
    const ModalSys& m;
    int p0() const { return m.nrPad; }
    int q0() const { return m.nrPad + m.ncPad; }
    int k0() const { return m.nrPad + 2 * m.ncPad; }
    LD K(int row, int col) const { return m.K[size_t(col) * m.nkPad + row]; }
    // Mode j's entry in the state array, counting the first nr real modes, the first nc
    // pairs' first and then second coordinates, then the cluster.
    int slotOf(int j, int nr, int nc) const {
        if (j < nr) return j;
        j -= nr;
        if (j < nc) return p0() + j;
        j -= nc;
        if (j < nc) return q0() + j;
        return k0() + j - nc;
    }

    // g = L g (a column moving on by a step).
    void right(LD* g, LD* t) const {
        for (int i = 0; i < m.nr; ++i) g[i] *= m.lam[i];
        for (int k = 0; k < m.nc; ++k) {
            const LD p = g[p0() + k], q = g[q0() + k];
            g[p0() + k] = m.m00[k] * p + m.m01[k] * q;
            g[q0() + k] = m.m10[k] * p + m.m11[k] * q;
        }
        LD* c = g + k0();
        for (int r = 0; r < m.nk; ++r) {
            t[r] = 0.0L;
            for (int j = 0; j < m.nk; ++j) t[r] += K(r, j) * c[j];
        }
        std::copy(t, t + m.nk, c);
    }
    // r = r L (a row moving on by a step).
    void left(LD* w, LD* t) const {
        for (int i = 0; i < m.nr; ++i) w[i] *= m.lam[i];
        for (int k = 0; k < m.nc; ++k) {
            const LD p = w[p0() + k], q = w[q0() + k];
            w[p0() + k] = p * m.m00[k] + q * m.m10[k];
            w[q0() + k] = p * m.m01[k] + q * m.m11[k];
        }
        LD* c = w + k0();
        for (int j = 0; j < m.nk; ++j) {
            t[j] = 0.0L;
            for (int r = 0; r < m.nk; ++r) t[j] += c[r] * K(r, j);
        }
        std::copy(t, t + m.nk, c);
    }
};

// out = a b for k x k column-major matrices.
void multiply(const LD* a, const LD* b, LD* out, int k) {
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            LD s = 0.0L;
            for (int q = 0; q < k; ++q) s += a[q * k + i] * b[j * k + q];
            out[j * k + i] = s;
        }
}

}   // namespace

void reserveChunk(ModalChunk& c, int n, int samples) {
    const int S = n + 4 * MODAL_LANES, nk = MODAL_MAX_CLUSTER, np = paddedSamples(samples);
    c.Y.reserve(size_t(np) * (S + samples));
    c.Yall.reserve(size_t(np) * (S + samples));
    c.Wb.reserve(size_t(S) * samples);
    c.lr.reserve(S);
    c.lp.reserve(4 * size_t(S));
    c.lk.reserve(size_t(padded(nk)) * nk);
    c.work.reserve(3 * size_t(S) + 4 * size_t(nk) * nk);
}

void buildChunk(const ModalSys& m, int n, ModalChunk& c) {
    const Blocks L{m};
    const int S = modalStateSize(m), nk = m.nk;
    c.n = n;
    c.nPad = paddedSamples(n);
    c.S = S;
    c.Y.assign(size_t(c.nPad) * (S + n), 0.0);
    c.Yall.assign(size_t(c.nPad) * (S + n), 0.0);
    c.Wb.assign(size_t(S) * n, 0.0);
    double* Y = c.Y.data();
    double* Yall = c.Yall.data();
    double* Wb = c.Wb.data();
    c.work.assign(3 * size_t(S) + 4 * size_t(nk) * nk, 0.0L);
    LD* b = c.work.data();
    LD* g = b + S;
    LD* w = g + S;
    LD* K1 = w + S;   // K^(2^i), then K^n accumulated, and a product's scratch
    LD* Kn = K1 + nk * nk;
    LD* T = Kn + nk * nk;
    LD* t = T + nk * nk;   // a step's scratch for the cluster

    // b and c in the state array's slots.
    for (int i = 0; i < m.nr; ++i) {
        b[i] = m.br[i];
        w[i] = m.cr[i];
    }
    for (int k = 0; k < m.nc; ++k) {
        b[L.p0() + k] = m.bp[k];
        b[L.q0() + k] = m.bq[k];
        w[L.p0() + k] = m.cp[k];
        w[L.q0() + k] = m.cq[k];
    }
    for (int i = 0; i < nk; ++i) {
        b[L.k0() + i] = m.bk[i];
        w[L.k0() + i] = m.ck[i];
    }
    // Rows c L^k for the outputs (a column for each mode, none for the padding; in Y only
    // the heard modes'), with the Markov parameters c L^k b (over every mode) on the way;
    // the inputs' columns are those parameters shifted down the lower triangle.
    const int heard = m.nrHeard + 2 * m.ncHeard + nk, modes = m.nr + 2 * m.nc + nk;
    double* Yu = Y + size_t(heard) * c.nPad;
    double* YuAll = Yall + size_t(modes) * c.nPad;
    for (int k = 0; k < n; ++k) {
        LD h = 0.0L;
        for (int i = 0; i < S; ++i) h += w[i] * b[i];
        for (int j = 0; j < heard; ++j) Y[size_t(j) * c.nPad + k] = double(w[L.slotOf(j, m.nrHeard, m.ncHeard)]);
        for (int j = 0; j < modes; ++j) Yall[size_t(j) * c.nPad + k] = double(w[L.slotOf(j, m.nr, m.nc)]);
        for (double* U : {Yu, YuAll}) {
            U[size_t(k) * c.nPad + k] = m.d;   // y_k's own input
            for (int j = 0; j + k + 1 < n; ++j) U[size_t(j) * c.nPad + j + k + 1] = double(h);
        }
        L.left(w, t);
    }
    // Columns L^(n-1-j) b for the state.
    std::copy(b, b + S, g);
    for (int j = n - 1; j >= 0; --j) {
        for (int i = 0; i < S; ++i) Wb[size_t(j) * S + i] = double(g[i]);
        L.right(g, t);
    }
    // L^n by blocks: the real modes and the pairs by repeated steps, the cluster by
    // squaring.
    c.lr.assign(size_t(m.nrPad), 0.0);
    for (int i = 0; i < m.nr; ++i) {
        LD p = 1.0L;
        for (int k = 0; k < n; ++k) p *= m.lam[i];
        c.lr[i] = double(p);
    }
    c.lp.assign(4 * size_t(m.ncPad), 0.0);
    for (int k = 0; k < m.nc; ++k) {
        LD a00 = 1.0L, a01 = 0.0L, a10 = 0.0L, a11 = 1.0L;
        for (int s = 0; s < n; ++s) {
            const LD b00 = m.m00[k] * a00 + m.m01[k] * a10, b01 = m.m00[k] * a01 + m.m01[k] * a11;
            const LD b10 = m.m10[k] * a00 + m.m11[k] * a10, b11 = m.m10[k] * a01 + m.m11[k] * a11;
            a00 = b00;
            a01 = b01;
            a10 = b10;
            a11 = b11;
        }
        c.lp[k] = double(a00);
        c.lp[m.ncPad + k] = double(a01);
        c.lp[2 * m.ncPad + k] = double(a10);
        c.lp[3 * m.ncPad + k] = double(a11);
    }
    c.lk.assign(size_t(m.nkPad) * nk, 0.0);
    if (nk > 0) {
        for (int j = 0; j < nk; ++j)
            for (int i = 0; i < nk; ++i) {
                K1[j * nk + i] = L.K(i, j);
                Kn[j * nk + i] = i == j ? 1.0L : 0.0L;
            }
        for (int e = n; e > 0; e >>= 1) {
            if (e & 1) {
                multiply(Kn, K1, T, nk);
                std::copy(T, T + nk * nk, Kn);
            }
            if (e > 1) {
                multiply(K1, K1, T, nk);
                std::copy(T, T + nk * nk, K1);
            }
        }
        for (int j = 0; j < nk; ++j)
            for (int i = 0; i < nk; ++i) c.lk[size_t(j) * m.nkPad + i] = double(Kn[j * nk + i]);
    }
}

ChunkArgs chunkArgs(const ModalSys& m, const ModalChunk& c, bool heardOnly) {
    const bool cut = heardOnly && (m.nrHeard < m.nr || m.ncHeard < m.nc);
    return {c.n,
            c.nPad,
            c.S,
            cut ? m.nrHeard : m.nr,
            m.nrPad,
            cut ? m.ncHeard : m.nc,
            m.ncPad,
            m.nk,
            m.nkPad,
            cut ? c.Y.data() : c.Yall.data(),
            c.Wb.data(),
            c.lr.data(),
            c.lp.data(),
            c.lk.data()};
}

}   // namespace aor
