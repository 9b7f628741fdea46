#include "aor/eigen.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace aor {

namespace {

using cd = std::complex<double>;

// Reduces the n x n row-major h to upper Hessenberg form in place by Householder
// reflections (similarity transforms, so the eigenvalues stay), and accumulates them in
// q: the original matrix is q h q^T.
void hessenberg(double* h, double* q, int n) {
    auto H = [&](int i, int j) -> double& { return h[i * n + j]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) q[i * n + j] = i == j ? 1.0 : 0.0;
    for (int k = 0; k + 2 < n; ++k) {
        double scale = 0.0;
        for (int i = k + 1; i < n; ++i) scale += std::fabs(H(i, k));
        if (scale == 0.0) continue;
        // The reflector u (in rows k + 1 .. n - 1) that maps column k below the
        // diagonal onto its first entry; scaled first so that nothing overflows.
        const int m = n - k - 1;
        double u[64];
        double sq = 0.0;
        for (int i = 0; i < m; ++i) {
            u[i] = H(k + 1 + i, k) / scale;
            sq += u[i] * u[i];
        }
        const double alpha = u[0] > 0 ? -std::sqrt(sq) : std::sqrt(sq);
        u[0] -= alpha;
        double uu = 0.0;
        for (int i = 0; i < m; ++i) uu += u[i] * u[i];
        if (uu == 0.0) continue;
        const double tau = 2.0 / uu;
        // From the left: rows k + 1 .. n - 1, columns k .. n - 1.
        for (int j = k; j < n; ++j) {
            double p = 0.0;
            for (int i = 0; i < m; ++i) p += u[i] * H(k + 1 + i, j);
            p *= tau;
            for (int i = 0; i < m; ++i) H(k + 1 + i, j) -= p * u[i];
        }
        // From the right: every row, columns k + 1 .. n - 1; and into q.
        for (int i = 0; i < n; ++i) {
            double p = 0.0, r = 0.0;
            for (int j = 0; j < m; ++j) {
                p += H(i, k + 1 + j) * u[j];
                r += q[i * n + k + 1 + j] * u[j];
            }
            p *= tau;
            r *= tau;
            for (int j = 0; j < m; ++j) {
                H(i, k + 1 + j) -= p * u[j];
                q[i * n + k + 1 + j] -= r * u[j];
            }
        }
        H(k + 1, k) = alpha * scale;
        for (int i = k + 2; i < n; ++i) H(i, k) = 0.0;
    }
}

// The Householder reflector of a vector of two or three entries: (I - tau u u^T) x puts
// all of x into its first entry. u[0] = 1 form is not used; u and tau as computed.
struct Reflector {
    double u[3];
    double tau;
    bool active;
};

Reflector reflector(double x, double y, double z) {
    Reflector r{{0, 0, 0}, 0.0, false};
    const double s = std::fabs(x) + std::fabs(y) + std::fabs(z);
    if (s == 0.0) return r;
    x /= s;
    y /= s;
    z /= s;
    const double norm = std::sqrt(x * x + y * y + z * z);
    const double beta = x > 0 ? -norm : norm;
    r.u[0] = x - beta;
    r.u[1] = y;
    r.u[2] = z;
    const double uu = r.u[0] * r.u[0] + y * y + z * z;
    if (uu == 0.0) return r;
    r.tau = 2.0 / uu;
    r.active = true;
    return r;
}

// The eigenvalues of the 2 x 2 block [[a, b], [c, d]].
void block2(double a, double b, double c, double d, double* wr, double* wi) {
    const double p = 0.5 * (a - d);
    const double disc = p * p + b * c;
    const double mid = 0.5 * (a + d);
    if (disc >= 0.0) {
        // Real pair: the larger one in magnitude directly, the other from the
        // determinant, which avoids cancellation.
        const double r = std::sqrt(disc);
        const double big = mid + (mid >= 0 ? r : -r);
        const double det = a * d - b * c;
        wr[0] = big;
        wr[1] = big != 0.0 ? det / big : mid - (mid >= 0 ? r : -r);
        wi[0] = wi[1] = 0.0;
    } else {
        const double r = std::sqrt(-disc);
        wr[0] = wr[1] = mid;
        wi[0] = r;
        wi[1] = -r;
    }
}

}   // namespace

void balance(double* a, int n, double* d) {
    for (int i = 0; i < n; ++i) d[i] = 1.0;
    for (bool done = false; !done;) {
        done = true;
        for (int i = 0; i < n; ++i) {
            double c = 0.0, r = 0.0;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                c += std::fabs(a[j * n + i]);
                r += std::fabs(a[i * n + j]);
            }
            if (c == 0.0 || r == 0.0) continue;
            // The power of two f that brings c f and r / f closest together.
            const double sum = c + r;
            double f = 1.0;
            for (double g = r / 2.0; c < g; c *= 4.0) f *= 2.0;
            for (double g = r * 2.0; c >= g; c /= 4.0) f /= 2.0;
            if ((c + r) / f < 0.95 * sum) {
                done = false;
                d[i] *= f;
                for (int j = 0; j < n; ++j) a[i * n + j] /= f;
                for (int j = 0; j < n; ++j) a[j * n + i] *= f;
            }
        }
    }
}

void EigenWork::reserve(int size) {
    cap = size;
    for (std::vector<double>* m : {&H0, &Q, &H, &lr, &li}) m->assign(size_t(size) * size, 0.0);
    wr.assign(size, 0.0);
    wi.assign(size, 0.0);
    vr.assign(size, 0.0);
    vi.assign(size, 0.0);
    swapped.assign(size, 0);
}

bool eigenStart(const double* a, int n, EigenWork& w) {
    if (n <= 0 || n > w.cap || n > 64) return false;
    w.n = n;
    std::copy(a, a + size_t(n) * n, w.H0.data());
    hessenberg(w.H0.data(), w.Q.data(), n);
    std::copy(w.H0.begin(), w.H0.begin() + size_t(n) * n, w.H.begin());
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(i - 1, 0); j < n; ++j) norm += std::fabs(w.H0[size_t(i) * n + j]);
    w.norm = norm;
    w.hi = n - 1;
    w.its = 0;
    w.total = 0;
    return std::isfinite(norm);
}

int eigenIterate(EigenWork& w, int sweeps) {
    const int n = w.n;
    double* h = w.H.data();
    double* wr = w.wr.data();
    double* wi = w.wi.data();
    auto H = [&](int i, int j) -> double& { return h[i * n + j]; };
    int& hi = w.hi;
    while (hi >= 0) {
        // The active window l .. hi ends where a subdiagonal entry is negligible
        // against its two diagonal neighbours.
        int l = hi;
        for (; l > 0; --l) {
            double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
            if (s == 0.0) s = w.norm;
            if (std::fabs(H(l, l - 1)) <= DBL_EPSILON * s) {
                H(l, l - 1) = 0.0;
                break;
            }
        }
        if (l == hi) {   // a 1 x 1 block has split off
            wr[hi] = H(hi, hi);
            wi[hi] = 0.0;
            --hi;
            w.its = 0;
            continue;
        }
        if (l == hi - 1) {   // a 2 x 2 block
            block2(H(hi - 1, hi - 1), H(hi - 1, hi), H(hi, hi - 1), H(hi, hi), wr + hi - 1, wi + hi - 1);
            hi -= 2;
            w.its = 0;
            continue;
        }
        if (sweeps-- <= 0) return 0;
        if (++w.total > 40 * n) return -1;
        ++w.its;

        // The two shifts, through their sum s and product t: the eigenvalues of the
        // trailing 2 x 2 block, or, every tenth iteration without a split, an
        // exceptional pair that breaks a cycle.
        double s, t;
        if (w.its % 10 == 0) {
            const double e = std::fabs(H(hi, hi - 1)) + std::fabs(H(hi - 1, hi - 2));
            const double h11 = 0.75 * e + H(hi, hi);
            s = 2.0 * h11;
            t = h11 * h11 + 0.4375 * e * e;
        } else {
            s = H(hi - 1, hi - 1) + H(hi, hi);
            t = H(hi - 1, hi - 1) * H(hi, hi) - H(hi - 1, hi) * H(hi, hi - 1);
        }
        // The first column of (H - s1 I)(H - s2 I), which starts the bulge.
        double x = H(l, l) * H(l, l) + H(l, l + 1) * H(l + 1, l) - s * H(l, l) + t;
        double y = H(l + 1, l) * (H(l, l) + H(l + 1, l + 1) - s);
        double z = H(l + 1, l) * H(l + 2, l + 1);
        for (int k = l; k <= hi - 1; ++k) {
            const bool three = k < hi - 1;
            const Reflector r = reflector(x, y, three ? z : 0.0);
            if (r.active) {
                const int rows = three ? 3 : 2;
                // From the left: rows k .. k + rows - 1, columns from the bulge on.
                for (int j = std::max(l, k - 1); j <= hi; ++j) {
                    double p = 0.0;
                    for (int q = 0; q < rows; ++q) p += r.u[q] * H(k + q, j);
                    p *= r.tau;
                    for (int q = 0; q < rows; ++q) H(k + q, j) -= p * r.u[q];
                }
                // From the right: columns k .. k + rows - 1, rows down to the bulge.
                for (int i = l; i <= std::min(k + 3, hi); ++i) {
                    double p = 0.0;
                    for (int q = 0; q < rows; ++q) p += H(i, k + q) * r.u[q];
                    p *= r.tau;
                    for (int q = 0; q < rows; ++q) H(i, k + q) -= p * r.u[q];
                }
                // The reflection zeroed these exactly in exact arithmetic.
                if (k > l) {
                    H(k + 1, k - 1) = 0.0;
                    if (three) H(k + 2, k - 1) = 0.0;
                }
            }
            if (k < hi - 1) {
                x = H(k + 1, k);
                y = H(k + 2, k);
                if (k < hi - 2) z = H(k + 3, k);
            }
        }
    }
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(wr[i]) || !std::isfinite(wi[i])) return -1;
    return 1;
}

bool eigenvalues(const double* a, int n, EigenWork& w, double* wr, double* wi) {
    if (!eigenStart(a, n, w)) return false;
    if (eigenIterate(w, 1 << 30) != 1) return false;
    std::copy(w.wr.begin(), w.wr.begin() + n, wr);
    std::copy(w.wi.begin(), w.wi.begin() + n, wi);
    return true;
}

bool eigenvector(cd lambda, EigenWork& w, cd* v) {
    const int n = w.n;
    if (n <= 0) return false;
    const double* h = w.H0.data();
    double* ar = w.lr.data();
    double* ai = w.li.data();
    double norm = 0.0;
    for (int i = 0; i < n * n; ++i) norm = std::max(norm, std::fabs(h[i]));
    const double tiny = DBL_EPSILON * (norm > 0 ? norm : 1.0);
    const double lr = lambda.real(), li = lambda.imag();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            ar[i * n + j] = h[i * n + j] - (i == j ? lr : 0.0);
            ai[i * n + j] = i == j ? -li : 0.0;
        }
    // LU of the Hessenberg matrix: at step k only row k + 1 has an entry below the
    // diagonal, so the pivot is the larger of rows k and k + 1. An exactly singular
    // pivot becomes a tiny one, which only makes the solution larger along the wanted
    // direction. Complex arithmetic written out in real and imaginary parts.
    for (int k = 0; k < n; ++k) {
        w.swapped[k] = 0;
        if (k + 1 < n) {
            const double m0 = std::fabs(ar[k * n + k]) + std::fabs(ai[k * n + k]);
            const double m1 = std::fabs(ar[(k + 1) * n + k]) + std::fabs(ai[(k + 1) * n + k]);
            if (m1 > m0) {
                for (int j = k; j < n; ++j) {
                    std::swap(ar[k * n + j], ar[(k + 1) * n + j]);
                    std::swap(ai[k * n + j], ai[(k + 1) * n + j]);
                }
                w.swapped[k] = 1;
            }
        }
        double pr = ar[k * n + k], pi = ai[k * n + k];
        if (std::fabs(pr) + std::fabs(pi) < tiny) {
            pr = ar[k * n + k] = tiny;
            pi = ai[k * n + k] = 0.0;
        }
        if (k + 1 == n) break;
        // Multiplier f = a[k+1][k] / pivot.
        const double d = pr * pr + pi * pi;
        const double xr = ar[(k + 1) * n + k], xi = ai[(k + 1) * n + k];
        const double fr = (xr * pr + xi * pi) / d, fi = (xi * pr - xr * pi) / d;
        ar[(k + 1) * n + k] = fr;
        ai[(k + 1) * n + k] = fi;
        for (int j = k + 1; j < n; ++j) {
            const double ur = ar[k * n + j], ui = ai[k * n + j];
            ar[(k + 1) * n + j] -= fr * ur - fi * ui;
            ai[(k + 1) * n + j] -= fr * ui + fi * ur;
        }
    }
    // Start from a vector with every direction in it (no eigenvector is orthogonal to
    // all of these), then two solves, each followed by normalisation.
    double* yr = w.vr.data();
    double* yi = w.vi.data();
    for (int i = 0; i < n; ++i) {
        yr[i] = 1.0 + 0.25 * std::sin(1.0 + i);
        yi[i] = 0.0;
    }
    for (int it = 0; it < 2; ++it) {
        for (int k = 0; k + 1 < n; ++k) {
            if (w.swapped[k]) {
                std::swap(yr[k], yr[k + 1]);
                std::swap(yi[k], yi[k + 1]);
            }
            const double fr = ar[(k + 1) * n + k], fi = ai[(k + 1) * n + k];
            yr[k + 1] -= fr * yr[k] - fi * yi[k];
            yi[k + 1] -= fr * yi[k] + fi * yr[k];
        }
        for (int i = n - 1; i >= 0; --i) {
            double sr = yr[i], si = yi[i];
            for (int k = i + 1; k < n; ++k) {
                sr -= ar[i * n + k] * yr[k] - ai[i * n + k] * yi[k];
                si -= ar[i * n + k] * yi[k] + ai[i * n + k] * yr[k];
            }
            const double pr = ar[i * n + i], pi = ai[i * n + i];
            const double d = pr * pr + pi * pi;
            yr[i] = (sr * pr + si * pi) / d;
            yi[i] = (si * pr - sr * pi) / d;
        }
        double big = 0.0;
        for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(yr[i]) + std::fabs(yi[i]));
        if (!(big > 0.0) || !std::isfinite(big)) return false;
        double sq = 0.0;
        for (int i = 0; i < n; ++i) {
            yr[i] /= big;
            yi[i] /= big;
            sq += yr[i] * yr[i] + yi[i] * yi[i];
        }
        const double inv = 1.0 / std::sqrt(sq);
        for (int i = 0; i < n; ++i) {
            yr[i] *= inv;
            yi[i] *= inv;
        }
    }
    // Back to the original basis: v = Q y (Q is orthogonal, so the norm stays 1).
    const double* q = w.Q.data();
    for (int i = 0; i < n; ++i) {
        double sr = 0.0, si = 0.0;
        for (int k = 0; k < n; ++k) {
            sr += q[i * n + k] * yr[k];
            si += q[i * n + k] * yi[k];
        }
        v[i] = cd(sr, li == 0.0 ? 0.0 : si);
    }
    return true;
}

}   // namespace aor
