#include "aor/modal.h"

#include <algorithm>
#include <cmath>

#include "aor/dense.h"

namespace aor {

namespace {

using cd = std::complex<double>;

int padded(int k) { return (k + MODAL_LANES - 1) / MODAL_LANES * MODAL_LANES; }

// 1-norm of the n x n row-major matrix a: the largest column sum.
double norm1(const double* a, int n) {
    double best = 0.0;
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(a[i * n + j]);
        best = std::max(best, s);
    }
    return best;
}

// Inverts the n x n row-major t into ti by LU with partial pivoting (lu and perm are
// scratch). False for a singular or non-finite matrix.
bool invert(const double* t, int n, double* ti, double* lu, int* perm, double* col) {
    std::copy(t, t + size_t(n) * n, lu);
    for (int k = 0; k < n; ++k) {
        int piv = k;
        double best = std::fabs(lu[k * n + k]);
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(lu[i * n + k]) > best) {
                best = std::fabs(lu[i * n + k]);
                piv = i;
            }
        if (!(best > 0.0) || !std::isfinite(best)) return false;
        perm[k] = piv;
        if (piv != k)
            for (int j = 0; j < n; ++j) std::swap(lu[k * n + j], lu[piv * n + j]);
        for (int i = k + 1; i < n; ++i) {
            const double f = lu[i * n + k] / lu[k * n + k];
            lu[i * n + k] = f;
            if (f != 0.0)
                for (int j = k + 1; j < n; ++j) lu[i * n + j] -= f * lu[k * n + j];
        }
    }
    for (int c = 0; c < n; ++c) {
        for (int i = 0; i < n; ++i) col[i] = i == c ? 1.0 : 0.0;
        for (int i = 0; i < n; ++i)
            if (perm[i] != i) std::swap(col[i], col[perm[i]]);
        for (int i = 1; i < n; ++i) {
            double s = 0.0;
            for (int k = 0; k < i; ++k) s += lu[i * n + k] * col[k];
            col[i] -= s;
        }
        for (int i = n - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k < n; ++k) s += lu[i * n + k] * col[k];
            col[i] = (col[i] - s) / lu[i * n + i];
        }
        for (int i = 0; i < n; ++i) ti[i * n + c] = col[i];
    }
    return true;
}

// The Euclidean norm of column c of the n x n row-major t.
double columnNorm(const double* t, int n, int c) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += t[i * n + c] * t[i * n + c];
    return std::sqrt(s);
}

// How far a unit input can move a mode's part of the dense state at most (the sum of the
// geometric series of its decay), and with its output weight, how far it can move the
// output; infinite for a mode that does not decay.
double reach(double b, double colNorm, double radius) {
    return radius < 1.0 ? std::fabs(b) * colNorm / (1.0 - radius) : HUGE_VAL;
}

// A mode's gain to the output: a real mode's, and a pair's through the sums of its
// coordinates' magnitudes (a bound, its block being a rotation).
double realGain(const ModalSys& m, int i) { return reach(m.br[i] * m.cr[i], 1.0, std::fabs(m.lam[i])); }
double pairGain(const ModalSys& m, int k) {
    const double radius = std::sqrt(std::fabs(m.m00[k] * m.m11[k] - m.m01[k] * m.m10[k]));
    return reach((std::fabs(m.bp[k]) + std::fabs(m.bq[k])) * (std::fabs(m.cp[k]) + std::fabs(m.cq[k])), 1.0,
                 radius);
}

// Takes the silent real modes out of m's state array (SILENT_REACH): the others move up,
// and the layout follows.
void leaveOutSilent(ModalSys& m) {
    const int n = m.n, nr = m.nr, nc = m.nc, k0 = nr + 2 * nc;
    const double* T = m.T.data();
    double top = 0.0, loud = 0.0;
    for (int c = 0; c < nr; ++c) {
        top = std::max(top, reach(m.br[c], columnNorm(T, n, c), std::fabs(m.lam[c])));
        loud = std::max(loud, realGain(m, c));
    }
    for (int k = 0; k < nc; ++k) {
        const double radius = std::sqrt(std::fabs(m.m00[k] * m.m11[k] - m.m01[k] * m.m10[k]));
        top = std::max(top, reach(m.bp[k], columnNorm(T, n, nr + 2 * k), radius) +
                                reach(m.bq[k], columnNorm(T, n, nr + 2 * k + 1), radius));
        loud = std::max(loud, pairGain(m, k));
    }
    int kept = 0;
    for (int c = 0; c < nr; ++c) {
        const double radius = std::fabs(m.lam[c]);
        if (std::isfinite(top) && std::isfinite(loud) &&
            reach(m.br[c], columnNorm(T, n, c), radius) <= SILENT_REACH * top &&
            realGain(m, c) <= SILENT_REACH * loud) {
            m.slot[c] = -1;
            continue;
        }
        m.lam[kept] = m.lam[c];
        m.br[kept] = m.br[c];
        m.cr[kept] = m.cr[c];
        m.slot[c] = kept++;
    }
    m.ns = nr - kept;
    if (m.ns == 0) return;
    m.nr = kept;
    m.nrPad = padded(kept);
    for (LineVec* v : {&m.lam, &m.br, &m.cr}) {
        v->resize(size_t(m.nrPad));
        std::fill(v->begin() + kept, v->end(), 0.0);
    }
    for (int c = nr; c < n; ++c)
        m.slot[c] = c < k0 ? m.nrPad + ((c - nr) % 2 ? m.ncPad : 0) + (c - nr) / 2 : m.nrPad + 2 * m.ncPad + (c - k0);
}

// |H| at point g of the gain's grid (ModalSys::gain).
double gainAt(const ModalSys& m, ModalWork& w, int g) {
    const int nk = m.nk;
    cd* Z = w.zk.data();   // nk x nk, row-major, then the right-hand side
    cd* r = Z + size_t(nk) * nk;
    int* perm = w.perm.data();
    const double theta = M_PI * std::pow(10.0, -5.0 + 5.0 * g / (MODAL_GAIN_POINTS - 1));
    const cd z = std::polar(1.0, theta);
    cd h = m.d;
    for (int i = 0; i < m.nr; ++i) h += m.cr[i] * m.br[i] / (z - m.lam[i]);
    for (int k = 0; k < m.nc; ++k) {
        // (z I - M)^-1 b for the pair's 2 x 2 block M, by its adjugate.
        const cd a = z - m.m00[k], d = z - m.m11[k];
        const cd det = a * d - m.m01[k] * m.m10[k];
        const cd vp = (d * m.bp[k] + m.m01[k] * m.bq[k]) / det;
        const cd vq = (m.m10[k] * m.bp[k] + a * m.bq[k]) / det;
        h += m.cp[k] * vp + m.cq[k] * vq;
    }
    if (nk > 0) {
        for (int i = 0; i < nk; ++i) {
            for (int j = 0; j < nk; ++j) Z[i * nk + j] = -m.K[size_t(j) * m.nkPad + i];
            Z[i * nk + i] += z;
            r[i] = m.bk[i];
        }
        luFactor(Z, nk, perm);
        luSolve(Z, nk, perm, r);
        for (int i = 0; i < nk; ++i) h += m.ck[i] * r[i];
    }
    return std::abs(h);
}

// Moves the unheard real modes and pairs (against m.gain) behind the heard ones of their
// regions (in order otherwise), the slots following, and counts the heard. The build's scratch (free
// by then) holds the permutations.
void orderHeardFirst(ModalSys& m, ModalWork& w) {
    const int nr = m.nr, nc = m.nc;
    m.nrHeard = nr;
    m.ncHeard = nc;
    const double quiet = UNHEARD_GAIN * m.gain;
    if (!std::isfinite(quiet)) return;
    // to[i]: where entry i of a region goes. Heard entries first, then the unheard.
    int* toR = w.order.data();
    int* toC = w.perm.data();
    int h = 0;
    for (int i = 0; i < nr; ++i)
        if (!(realGain(m, i) <= quiet)) toR[i] = h++;
    m.nrHeard = h;
    for (int i = 0; i < nr; ++i)
        if (realGain(m, i) <= quiet) toR[i] = h++;
    h = 0;
    for (int k = 0; k < nc; ++k)
        if (!(pairGain(m, k) <= quiet)) toC[k] = h++;
    m.ncHeard = h;
    for (int k = 0; k < nc; ++k)
        if (pairGain(m, k) <= quiet) toC[k] = h++;
    if (m.nrHeard == nr && m.ncHeard == nc) return;
    double* tmp = w.col.data();
    auto permute = [tmp](LineVec& v, const int* to, int count) {
        for (int i = 0; i < count; ++i) tmp[to[i]] = v[i];
        for (int i = 0; i < count; ++i) v[i] = tmp[i];
    };
    for (LineVec* v : {&m.lam, &m.br, &m.cr}) permute(*v, toR, nr);
    for (LineVec* v : {&m.m00, &m.m01, &m.m10, &m.m11, &m.bp, &m.bq, &m.cp, &m.cq}) permute(*v, toC, nc);
    const int p0 = m.nrPad, q0 = m.nrPad + m.ncPad, k0 = m.nrPad + 2 * m.ncPad;
    for (int& sl : m.slot) {
        if (sl < 0 || sl >= k0) continue;
        if (sl < p0) sl = toR[sl];
        else if (sl < q0) sl = p0 + toC[sl - p0];
        else sl = q0 + toC[sl - q0];
    }
}

}   // namespace

void ModalWork::reserve(int n) {
    cap = n;
    for (std::vector<double>* v2 : {&A, &Ab, &lu}) v2->assign(size_t(n) * n, 0.0);
    for (std::vector<double>* v2 : {&dsc, &col, &kappa}) v2->assign(n, 0.0);
    for (std::vector<int>* v2 : {&perm, &order, &unit}) v2->assign(n, 0);
    v.assign(n, cd(0.0));
    zk.assign(size_t(MODAL_MAX_CLUSTER) * (MODAL_MAX_CLUSTER + 1), cd(0.0));
    ext.assign(size_t(n) * n, 0.0L);
    blk.assign(size_t(MODAL_MAX_CLUSTER) * (2 * MODAL_MAX_CLUSTER + 1), 0.0L);
    eig.reserve(n);
}

void reserveModal(ModalSys& m, int n) {
    const int p = padded(n);
    for (LineVec* v :
         {&m.lam, &m.br, &m.cr, &m.m00, &m.m01, &m.m10, &m.m11, &m.bp, &m.bq, &m.cp, &m.cq, &m.bk, &m.ck})
        v->reserve(p);
    m.K.reserve(size_t(padded(MODAL_MAX_CLUSTER)) * MODAL_MAX_CLUSTER);
    m.K2.reserve(size_t(padded(MODAL_MAX_CLUSTER)) * MODAL_MAX_CLUSTER);
    m.R2.reserve(size_t(p) * MODAL_R2);
    m.P2.reserve(size_t(p) * MODAL_P2);
    m.C2.reserve(size_t(padded(MODAL_MAX_CLUSTER)) * MODAL_C2);
    m.T.reserve(size_t(n) * n);
    m.Ti.reserve(size_t(n) * n);
    m.slot.reserve(n);
}

namespace {

// The build's phases, in order; the QR sweeps, the eigenvectors, the extended products
// and the off-block check take several slices each.
enum Phase : int {
    P_BALANCE,
    P_HESSENBERG,
    P_QR,
    P_VECTORS,
    P_INVERT0,
    P_BASIS,
    P_INVERT,
    P_EXT,
    P_OFF,
    P_FINISH,
    P_GAIN,
    P_HEAR,
    P_DONE
};

// The slices' sizes: each a few tens of microseconds on a current processor for the
// board's 32 states.
constexpr int QR_SWEEPS_PER_SLICE = 8;
constexpr int VECTORS_PER_SLICE = 4;
constexpr int EXT_ROWS_PER_SLICE = 8;
constexpr int GAIN_POINTS_PER_SLICE = 8;

// Eigenvalues whose eigenvectors' condition (the length of the matching row of T^-1,
// with unit columns in T) exceeds this join the cluster.
constexpr double KAPPA_CLUSTER = 1e3;

}   // namespace

void modalBegin(ModalWork& w) {
    w.phase = P_BALANCE;
    w.next = 0;
}

int modalAdvance(const LinSys& s, ModalSys& m, ModalWork& w, double maxCond) {
    const int n = s.n;
    if (n <= 0 || n > w.cap) return -1;
    double* A = w.A.data();
    double* Ab = w.Ab.data();
    double* dsc = w.dsc.data();
    const double* wr = w.eig.wr.data();
    const double* wi = w.eig.wi.data();
    double* T = m.T.data();
    switch (w.phase) {
    case P_BALANCE: {
        // A, balanced.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                A[i * n + j] = s.G2[i] * s.Vh[size_t(i) * n + j] - (i == j ? 1.0 : 0.0);
        std::copy(A, A + size_t(n) * n, Ab);
        balance(Ab, n, dsc);
        w.phase = P_HESSENBERG;
        return 0;
    }
    case P_HESSENBERG: {
        if (!eigenStart(Ab, n, w.eig)) return -1;
        w.phase = P_QR;
        return 0;
    }
    case P_QR: {
        // The eigenvalues of the balanced matrix, a few QR sweeps at a time.
        const int r = eigenIterate(w.eig, QR_SWEEPS_PER_SLICE);
        if (r <= 0) return r;
        // Units: each real eigenvalue, then each pair (its positive-imaginary member).
        int nu = 0;
        for (int i = 0; i < n; ++i)
            if (wi[i] == 0.0) w.order[nu++] = i;
        w.nReal = nu;
        for (int i = 0; i < n; ++i)
            if (wi[i] > 0.0) w.order[nu++] = i;
        if (w.nReal + 2 * (nu - w.nReal) != n) return -1;
        w.nUnits = nu;
        m.T.assign(size_t(n) * n, 0.0);
        m.Ti.assign(size_t(n) * n, 0.0);
        w.next = 0;
        w.col0 = 0;
        w.phase = P_VECTORS;
        return 0;
    }
    case P_VECTORS: {
        // The eigenvectors as columns of T, unit by unit (a pair takes two columns).
        cd* v = w.v.data();
        for (int done = 0; done < VECTORS_PER_SLICE && w.next < w.nUnits; ++done, ++w.next) {
            const int u = w.next;
            int& c = w.col0;
            const int e = w.order[u];
            if (!eigenvector(cd(wr[e], wi[e]), w.eig, v)) return -1;
            // Back from the balanced basis, to unit length again.
            double sq = 0.0;
            for (int i = 0; i < n; ++i) {
                v[i] *= dsc[i];
                sq += std::norm(v[i]);
            }
            const double inv = 1.0 / std::sqrt(sq);
            for (int i = 0; i < n; ++i) v[i] *= inv;
            if (u < w.nReal) {
                for (int i = 0; i < n; ++i) T[i * n + c] = v[i].real();
                ++c;
                continue;
            }
            // A pair: turn the vector's phase so that its real and imaginary parts are
            // orthogonal, the real part the longer; they span the pair's plane best so.
            double a = 0.0, b = 0.0, g = 0.0;
            for (int i = 0; i < n; ++i) {
                a += v[i].real() * v[i].real();
                b += v[i].imag() * v[i].imag();
                g += v[i].real() * v[i].imag();
            }
            const cd rot = std::polar(1.0, 0.5 * std::atan2(-2.0 * g, a - b));
            for (int i = 0; i < n; ++i) {
                const cd z = v[i] * rot;
                T[i * n + c] = z.real();
                T[i * n + c + 1] = z.imag();
            }
            c += 2;
        }
        if (w.next == w.nUnits) w.phase = P_INVERT0;
        return 0;
    }
    case P_INVERT0: {
        if (!invert(T, n, m.Ti.data(), w.lu.data(), w.perm.data(), w.col.data())) return -1;
        w.phase = P_BASIS;
        return 0;
    }
    case P_BASIS: {
        const int nu = w.nUnits, nReal = w.nReal;
        // Each unit's condition; the ill-conditioned ones form the cluster. Then the final
        // column order: the real modes, the pairs, the cluster.
        int nr = 0, nc = 0, nk = 0;
        for (int u = 0, c = 0; u < nu; ++u) {
            const int width = u < nReal ? 1 : 2;
            double kap = 0.0;
            for (int r = c; r < c + width; ++r) {
                double sq = 0.0;
                for (int j = 0; j < n; ++j) sq += m.Ti[size_t(r) * n + j] * m.Ti[size_t(r) * n + j];
                kap = std::max(kap, std::sqrt(sq));
            }
            w.kappa[u] = kap;
            w.unit[u] = c;   // first column of the unit in T as it stands
            if (kap > KAPPA_CLUSTER) nk += width;
            else if (width == 1) ++nr;
            else ++nc;
            c += width;
        }
        if (nk > MODAL_MAX_CLUSTER) return -1;
        // Reorder the columns into Ab's storage (free now), then orthonormalise the cluster's
        // columns (Gram-Schmidt, twice for accuracy).
        double* Tn = Ab;
        {
            int cr = 0, cc = nr, ck = nr + 2 * nc;
            for (int u = 0; u < nu; ++u) {
                const int width = u < nReal ? 1 : 2;
                int& dst = w.kappa[u] > KAPPA_CLUSTER ? ck : (width == 1 ? cr : cc);
                for (int q = 0; q < width; ++q, ++dst)
                    for (int i = 0; i < n; ++i) Tn[i * n + dst] = T[i * n + w.unit[u] + q];
            }
        }
        std::copy(Tn, Tn + size_t(n) * n, T);
        const int k0 = nr + 2 * nc;
        for (int pass = 0; pass < 2; ++pass)
            for (int c = k0; c < n; ++c) {
                for (int p = k0; p < c; ++p) {
                    double dot = 0.0;
                    for (int i = 0; i < n; ++i) dot += T[i * n + p] * T[i * n + c];
                    for (int i = 0; i < n; ++i) T[i * n + c] -= dot * T[i * n + p];
                }
                double sq = 0.0;
                for (int i = 0; i < n; ++i) sq += T[i * n + c] * T[i * n + c];
                if (!(sq > 0.0)) return -1;
                const double inv = 1.0 / std::sqrt(sq);
                for (int i = 0; i < n; ++i) T[i * n + c] *= inv;
            }
        m.n = n;
        m.nr = nr;
        m.nc = nc;
        m.nk = nk;
        m.nrPad = padded(nr);
        m.ncPad = padded(nc);
        m.nkPad = padded(nk);
        m.slot.assign(n, 0);
        for (int c = 0; c < n; ++c) {
            if (c < nr) m.slot[c] = c;
            else if (c < k0) m.slot[c] = m.nrPad + ((c - nr) % 2 ? m.ncPad : 0) + (c - nr) / 2;
            else m.slot[c] = m.nrPad + 2 * m.ncPad + (c - k0);
        }
        w.phase = P_INVERT;
        return 0;
    }
    case P_INVERT: {
        if (!invert(T, n, m.Ti.data(), w.lu.data(), w.perm.data(), w.col.data())) return -1;
        m.cond = norm1(T, n) * norm1(m.Ti.data(), n);
        if (!(m.cond <= maxCond)) return -1;
        w.next = 0;
        w.phase = P_EXT;
        return 0;
    }
    case P_EXT: {
        // Ti A in extended precision, a few rows at a time.
        const double* Ti = m.Ti.data();
        long double* TiA = w.ext.data();
        for (int k = 0; k < EXT_ROWS_PER_SLICE && w.next < n; ++k, ++w.next) {
            const int r = w.next;
            for (int j = 0; j < n; ++j) {
                long double acc = 0.0L;
                for (int i = 0; i < n; ++i) acc += (long double)Ti[r * n + i] * A[i * n + j];
                TiA[r * n + j] = acc;
            }
        }
        if (w.next == n) {
            w.next = 0;
            w.off = 0.0;
            w.phase = P_OFF;
        }
        return 0;
    }
    case P_OFF: {
        // Everything of Ti A T off the blocks must vanish, or the basis is wrong; a few
        // rows at a time.
        const int nr = m.nr, k0 = m.nr + 2 * m.nc;
        const long double* TiA = w.ext.data();
        auto first = [&](int c) { return c < nr ? c : c < k0 ? nr + (c - nr) / 2 * 2 : k0; };
        auto last = [&](int c) { return c < nr ? c : c < k0 ? first(c) + 1 : n - 1; };
        for (int k = 0; k < EXT_ROWS_PER_SLICE && w.next < n; ++k, ++w.next) {
            const int r = w.next;
            for (int c = 0; c < n; ++c) {
                if (c >= first(r) && c <= last(r)) continue;
                long double acc = 0.0L;
                for (int j = 0; j < n; ++j) acc += TiA[r * n + j] * T[j * n + c];
                w.off = std::max(w.off, double(std::fabs(acc)));
            }
        }
        if (w.next < n) return 0;
        if (!(w.off <= 1e-9 * norm1(A, n))) return -1;
        w.phase = P_FINISH;
        return 0;
    }
    case P_FINISH: break;
    case P_GAIN:
        // The system's own gain, a few frequencies at a time.
        for (int k = 0; k < GAIN_POINTS_PER_SLICE && w.next < MODAL_GAIN_POINTS; ++k, ++w.next)
            m.gain = std::max(m.gain, gainAt(m, w, w.next));
        if (w.next == MODAL_GAIN_POINTS) w.phase = P_HEAR;
        return 0;
    case P_HEAR:
        // Which modes the output hears, against its own gain, then the lifted form.
        orderHeardFirst(m, w);
        liftModal(m);
        w.phase = P_DONE;
        return 1;
    default: return -1;
    }
    // Last slice.
    const int nr = m.nr, k0 = m.nr + 2 * m.nc, nk = m.nk;
    const double* Ti = m.Ti.data();
    const long double* TiA = w.ext.data();
    auto last = [&](int c) { return c < nr ? c : c < k0 ? nr + (c - nr) / 2 * 2 + 1 : n - 1; };

    // Each block: with N = Ti_g T_g (the identity, up to the inverse's rounding), the
    // block N^-1 Ti_g A T_g and the input N^-1 Ti_g B; the output C T.
    m.lam.assign(m.nrPad, 0.0);
    m.br.assign(m.nrPad, 0.0);
    m.cr.assign(m.nrPad, 0.0);
    for (LineVec* v2 : {&m.m00, &m.m01, &m.m10, &m.m11, &m.bp, &m.bq, &m.cp, &m.cq}) v2->assign(m.ncPad, 0.0);
    m.K.assign(size_t(m.nkPad) * nk, 0.0);
    m.bk.assign(m.nkPad, 0.0);
    m.ck.assign(m.nkPad, 0.0);
    for (int g = 0; g < n; g = last(g) + 1) {
        const int sz = last(g) - g + 1;
        long double* N = w.blk.data();
        long double* X = N + sz * sz;   // sz x (sz + 1): the block, then the input
        for (int i = 0; i < sz; ++i) {
            for (int j = 0; j < sz; ++j) {
                long double nn = 0.0L, mm = 0.0L;
                for (int q = 0; q < n; ++q) {
                    nn += (long double)Ti[(g + i) * n + q] * T[q * n + g + j];
                    mm += TiA[(g + i) * n + q] * T[q * n + g + j];
                }
                N[i * sz + j] = nn;
                X[i * (sz + 1) + j] = mm;
            }
            long double bb = 0.0L;
            for (int q = 0; q < n; ++q) bb += (long double)Ti[(g + i) * n + q] * (s.G2[q] * s.Vu[q]);
            X[i * (sz + 1) + sz] = bb;
        }
        if (!solveSmall(N, sz, X, sz + 1)) return -1;
        auto at = [&](int i, int j) { return double(X[i * (sz + 1) + j]); };
        if (g < nr) {
            m.lam[g] = at(0, 0);
            m.br[g] = at(0, 1);
        } else if (g < k0) {
            const int k = (g - nr) / 2;
            m.m00[k] = at(0, 0);
            m.m01[k] = at(0, 1);
            m.m10[k] = at(1, 0);
            m.m11[k] = at(1, 1);
            m.bp[k] = at(0, 2);
            m.bq[k] = at(1, 2);
        } else {
            for (int i = 0; i < nk; ++i) {
                for (int j = 0; j < nk; ++j) m.K[size_t(j) * m.nkPad + i] = at(i, j);
                m.bk[i] = at(i, nk);
            }
        }
    }
    for (int c = 0; c < n; ++c) {
        long double acc = 0.0L;
        for (int j = 0; j < n; ++j) acc += (long double)s.Yh[j] * T[j * n + c];
        const double cv = double(acc);
        if (c < nr) m.cr[c] = cv;
        else if (c < k0) ((c - nr) % 2 ? m.cq : m.cp)[(c - nr) / 2] = cv;
        else m.ck[c - k0] = cv;
    }
    m.d = s.Yu;
    leaveOutSilent(m);
    m.gain = 0.0;
    w.next = 0;
    w.phase = P_GAIN;
    return 0;
}

void liftModal(ModalSys& m) {
    using LD = long double;
    // The group of MODAL_LANES modes a mode belongs to, the array of the group's per-mode
    // arrays, the mode's place in the group.
    auto at = [](LineVec& v, int width, int mode, int array) -> double& {
        constexpr int G = MODAL_LANES;
        return v[size_t(mode / G * G * width + array * G + mode % G)];
    };
    LD cb = 0.0L;
    m.R2.assign(size_t(m.nrPad) * MODAL_R2, 0.0);
    for (int i = 0; i < m.nr; ++i) {
        const LD l = m.lam[i];
        at(m.R2, MODAL_R2, i, 0) = m.cr[i];
        at(m.R2, MODAL_R2, i, 1) = double(LD(m.cr[i]) * l);
        at(m.R2, MODAL_R2, i, 2) = double(l * l);
        at(m.R2, MODAL_R2, i, 3) = double(l * m.br[i]);
        at(m.R2, MODAL_R2, i, 4) = m.br[i];
        cb += LD(m.cr[i]) * m.br[i];
    }
    m.P2.assign(size_t(m.ncPad) * MODAL_P2, 0.0);
    for (int k = 0; k < m.nc; ++k) {
        const LD a = m.m00[k], b = m.m01[k], c = m.m10[k], d = m.m11[k];
        const double v[MODAL_P2] = {m.cp[k],
                                    m.cq[k],
                                    double(m.cp[k] * a + m.cq[k] * c),
                                    double(m.cp[k] * b + m.cq[k] * d),
                                    double(a * a + b * c),
                                    double(a * b + b * d),
                                    double(c * a + d * c),
                                    double(c * b + d * d),
                                    double(a * m.bp[k] + b * m.bq[k]),
                                    double(c * m.bp[k] + d * m.bq[k]),
                                    m.bp[k],
                                    m.bq[k]};
        for (int j = 0; j < MODAL_P2; ++j) at(m.P2, MODAL_P2, k, j) = v[j];
        cb += LD(m.cp[k]) * m.bp[k] + LD(m.cq[k]) * m.bq[k];
    }
    const int nk = m.nk, kp = m.nkPad;
    m.K2.assign(size_t(kp) * nk, 0.0);
    m.C2.assign(size_t(kp) * MODAL_C2, 0.0);
    const double* K = m.K.data();   // column-major: K(i, j) = K[j kp + i]
    for (int i = 0; i < nk; ++i) {
        LD kb = 0.0L, ckk = 0.0L;
        for (int j = 0; j < nk; ++j) {
            LD k2 = 0.0L;
            for (int q = 0; q < nk; ++q) k2 += LD(K[q * kp + i]) * K[j * kp + q];
            m.K2[size_t(j) * kp + i] = double(k2);
            kb += LD(K[j * kp + i]) * m.bk[j];
            ckk += LD(m.ck[j]) * K[i * kp + j];
        }
        at(m.C2, MODAL_C2, i, 0) = m.ck[i];
        at(m.C2, MODAL_C2, i, 1) = double(ckk);
        at(m.C2, MODAL_C2, i, 2) = double(kb);
        at(m.C2, MODAL_C2, i, 3) = m.bk[i];
        cb += LD(m.ck[i]) * m.bk[i];
    }
    m.cb = double(cb);
}

bool modalize(const LinSys& s, ModalSys& m, ModalWork& w, double maxCond) {
    modalBegin(w);
    int r;
    while ((r = modalAdvance(s, m, w, maxCond)) == 0) {
    }
    return r == 1;
}

ModalArgs modalArgs(const ModalSys& m) {
    return {m.nrPad,     m.ncPad,      m.nk,         m.nkPad,      m.lam.data(), m.br.data(),
            m.cr.data(), m.m00.data(), m.m01.data(), m.m10.data(), m.m11.data(), m.bp.data(),
            m.bq.data(), m.cp.data(),  m.cq.data(),  m.K.data(),   m.bk.data(),  m.ck.data(),
            m.d,         m.R2.data(),  m.P2.data(),  m.C2.data(),  m.K2.data(),  m.cb};
}

double modalStep(const ModalSys& m, const double* x, double* xNext, double u) {
    return kernelFns(defaultKernel()).modal(modalArgs(m), x, xNext, u);
}

void modalFromDense(const ModalSys& m, const double* h, double* x) {
    const int n = m.n;
    std::fill(x, x + modalStateSize(m), 0.0);
    for (int r = 0; r < n; ++r) {
        if (m.slot[r] < 0) continue;
        double acc = 0.0;
        for (int j = 0; j < n; ++j) acc += m.Ti[size_t(r) * n + j] * h[j];
        x[m.slot[r]] = acc;
    }
}

void modalToDense(const ModalSys& m, const double* x, double* h) {
    const int n = m.n;
    for (int i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int r = 0; r < n; ++r)
            if (m.slot[r] >= 0) acc += m.T[size_t(i) * n + r] * x[m.slot[r]];
        h[i] = acc;
    }
}

double unheardLevel(const ModalSys& m, const double* x) {
    const int p0 = m.nrPad, q0 = m.nrPad + m.ncPad;
    double sum = 0.0;
    for (int i = m.nrHeard; i < m.nr; ++i) sum += std::fabs(m.cr[i] * x[i]);
    // A pair's block turns its state (p, q) round as it decays, so its term is bounded by
    // the lengths of its output weights and of its state, whatever the angle now.
    for (int k = m.ncHeard; k < m.nc; ++k) sum += std::hypot(m.cp[k], m.cq[k]) * std::hypot(x[p0 + k], x[q0 + k]);
    return sum;
}

double modalLeftOut(const ModalSys& m, const double* h) {
    // Bounded by the sum over the silent modes of |x_r| times the largest entry of
    // their columns: no scratch, and 2n multiply-adds per silent mode.
    const int n = m.n;
    double most = 0.0;
    for (int r = 0; r < n && m.ns > 0; ++r) {
        if (m.slot[r] >= 0) continue;
        double xr = 0.0, col = 0.0;
        for (int j = 0; j < n; ++j) {
            xr += m.Ti[size_t(r) * n + j] * h[j];
            col = std::max(col, std::fabs(m.T[size_t(j) * n + r]));
        }
        most += std::fabs(xr) * col;
    }
    return most;
}

}   // namespace aor
