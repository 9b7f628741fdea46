#include "model/paclip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/chunk_copy.h"
#include "model/clones.h"
#include "model/outstage.h"

namespace k70 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double UP_ATTEN = 80.0;     // images of the input ahead of the clipper, dB
constexpr double DOWN_ATTEN = 90.0;   // what would fold into the band, dB
constexpr int G_LINE_CHUNKS = 32;     // chunks the delay line holds before its tail moves to the front

// Transition widths of the three stages, each as a fraction of its higher rate. Stage
// one sets the band edge; stages two and three only have to keep the images of what
// stage one passes (up to (0.5 + d) fs) away from it.
double width1(double d) { return d; }
double width2(double d) { return (1.0 - 2.0 * d) / 4.0; }
double width3(double d) { return (3.0 - 2.0 * d) / 8.0; }

// Total delay in host samples: the stages' centres, (2K + 1) / 2, (2K + 1) / 4 and
// (2K + 1) / 8 host samples each way, plus half a sample of the high rate for the
// clipper's mean and one and a half for the droop filter. K3 even makes it whole. The
// chunk adds its own length.
int totalDelay(int k1u, int k1d, int k2, int k3) { return k1u + k1d + k2 + k3 / 2 + 2 + PaClipper::CHUNK; }

// The clipper's integral, fast. Up to 38 V it is v^2 / 2; above, with u = (|v| - 38) / 4,
// 722 + 38 (|v| - 38) + 16 ln cosh(u), and ln cosh(u) = u - ln 2 + g(u) with
// g(u) = ln(1 + e^(-2u)). g comes from a table of degree-7 Taylor polynomials on
// segments of 1/8 (exact to about 1e-13 and smooth within each segment, so the
// integral's differences stay accurate); from u = 20 on, g is below 1e-17 and left out.
constexpr double KNEE = CLIP_KNEE_V, SPAN = CLIP_SPAN_V;
constexpr double U_END = 20.0;                      // g negligible from here
constexpr double SATURATED = KNEE + SPAN * U_END;   // 118 V
constexpr int SEG_PER_UNIT = 8, SEGMENTS = int(U_END) * SEG_PER_UNIT,
              DEG = 7;   // DEG: as clipIntegrals evaluates

struct GTable {
    double c[SEGMENTS][DEG + 1];
};

// Taylor coefficients of g about the middle of each segment. With s(u) = 1 / (1 + e^(2u)),
// g' = -2 s and s' = -2 (s - s^2), so every derivative of s is a polynomial in s.
GTable buildGTable() {
    GTable t{};
    for (int seg = 0; seg < SEGMENTS; ++seg) {
        const double u0 = (seg + 0.5) / SEG_PER_UNIT;
        const double s = 1.0 / (1.0 + std::exp(2.0 * u0));
        // p holds d^k s / du^k as coefficients of powers of s, k = 0 .. DEG - 1.
        double p[DEG + 2] = {0, 1};   // s itself
        double fact = 1.0;
        t.c[seg][0] = std::log1p(std::exp(-2.0 * u0));
        for (int k = 1; k <= DEG; ++k) {
            double v = 0.0, sp = 1.0;
            for (int i = 0; i <= DEG + 1; ++i, sp *= s) v += p[i] * sp;
            fact *= k;
            t.c[seg][k] = -2.0 * v / fact;   // g^(k) / k!, with g^(k) = -2 s^(k-1)
            // Next derivative: d/du P(s) = P'(s) * (-2) (s - s^2).
            double q[DEG + 2] = {};
            for (int i = 1; i <= DEG; ++i) {
                q[i] += -2.0 * i * p[i];
                q[i + 1] += 2.0 * i * p[i];
            }
            for (int i = 0; i <= DEG + 1; ++i) p[i] = q[i];
        }
    }
    return t;
}

const GTable G_TABLE = buildGTable();

// Four lanes of doubles (and of 64-bit integers): two registers of the baseline
// processor, one with AVX2.
typedef double V4 __attribute__((vector_size(32)));
typedef long long I4 __attribute__((vector_size(32)));

}   // namespace

// Four samples at a time without branches: every lane computes both forms and keeps the
// one that applies, and takes its segment's coefficients from the table. The polynomial
// is of degree 7 in Estrin's form, three levels instead of a chain of seven. (No
// contraction into fused multiply-adds, so every processor gives the same integral.)
K70_AVX2_CLONES void clipIntegrals(const double* x, double* F, int n) {
    const V4 zero = {}, half = zero + 0.5, knee = zero + KNEE, end = zero + U_END;
    for (int k = 0; k < n; k += 4) {
        V4 v;
        std::memcpy(&v, x + k, sizeof v);
        const V4 m = v < zero ? -v : v;
        const V4 u = (m > knee ? m - KNEE : zero) / SPAN;
        const V4 uc = u < end ? u : zero;   // beyond U_END: any segment, then dropped
        const I4 seg = __builtin_convertvector(uc * SEG_PER_UNIT, I4);
        const V4 d = uc - (__builtin_convertvector(seg, V4) + half) / SEG_PER_UNIT;
        double lanes[DEG + 1][4];
        for (int l = 0; l < 4; ++l)
            for (int i = 0; i <= DEG; ++i) lanes[i][l] = G_TABLE.c[seg[l]][i];
        V4 c[DEG + 1];
        std::memcpy(c, lanes, sizeof c);
        const V4 d2 = d * d, d4 = d2 * d2;
        const V4 g =
            ((c[0] + c[1] * d) + d2 * (c[2] + c[3] * d)) + d4 * ((c[4] + c[5] * d) + d2 * (c[6] + c[7] * d));
        const V4 lnCosh = (u - M_LN2) + (u < end ? g : zero);
        const V4 above = 0.5 * KNEE * KNEE + KNEE * (m - KNEE) + SPAN * SPAN * lnCosh;
        const V4 f = m <= knee ? 0.5 * m * m : above;
        std::memcpy(F + k, &f, sizeof f);
    }
}

namespace {

// The largest |x[k]|, from `peak` up (n a multiple of four), in four lanes.
K70_AVX2_CLONES double largest(const double* x, int n, double peak) {
    const V4 zero = {};
    V4 top = zero + peak;
    for (int k = 0; k < n; k += 4) {
        V4 v;
        std::memcpy(&v, x + k, sizeof v);
        const V4 m = v < zero ? -v : v;
        top = m > top ? m : top;
    }
    const double a = top[0] > top[1] ? top[0] : top[1], b = top[2] > top[3] ? top[2] : top[3];
    return a > b ? a : b;
}

}   // namespace

double paFirstStageHalfWidth(double fs) {
    // Content at (0.5 + d) fs folds to (0.5 - d) fs: keep that at or above 20 kHz.
    const double room = (fs - 20000.0) / fs - 0.5;
    return std::fmin(0.05, std::fmax(0.04, room));
}

FirstStage paFirstStage(double fs) {
    const double d = paFirstStageHalfWidth(fs);
    return {designHalfband(width1(d), UP_ATTEN), designHalfband(width1(d), DOWN_ATTEN)};
}

int paLatency(double fs) {
    const double d = paFirstStageHalfWidth(fs);
    return totalDelay(halfbandK(width1(d), UP_ATTEN), halfbandK(width1(d), DOWN_ATTEN),
                      halfbandK(width2(d), DOWN_ATTEN), halfbandK(width3(d), DOWN_ATTEN, true));
}

PaClipper::PaClipper(double sampleRate, int factor) : fs(sampleRate), M(factor == 2 ? 2 : 1) {
    const double d = paFirstStageHalfWidth(fs);
    hb2 = designHalfband(width2(d), DOWN_ATTEN);
    hb3 = designHalfband(width3(d), DOWN_ATTEN, true);
    up2.init(hb2, 2 * CHUNK);
    up3.init(hb3, 4 * CHUNK);
    down3.init(hb3, 4 * CHUNK);
    down2.init(hb2, 2 * CHUNK);
    // In samples of 2 fs: stages 2 and 3 each way ((2K + 1) / 2 and (2K + 1) / 4 each),
    // half a sample of 8 fs for the clipper's mean and one and a half for the droop
    // filter; K3 even makes it whole.
    const int mid = 2 * hb2.K + hb3.K + 2;
    if (M == 1) {
        // From the host rate: the first pair too, (2K + 1) / 2 host samples each way.
        const FirstStage one = paFirstStage(fs);
        hb1Up = one.up;
        hb1Down = one.down;
        up1.init(hb1Up, CHUNK);
        down1.init(hb1Down, CHUNK);
        delaySamples = hb1Up.K + hb1Down.K + 1 + mid / 2;
    } else {
        delaySamples = mid;
    }
}

void PaClipper::clear() {
    up1.clear();
    up2.clear();
    up3.clear();
    down3.clear();
    down2.clear();
    down1.clear();
    for (double& v : xs) v = 0.0;
    for (double& v : Fs) v = 0.0;
    for (double& v : means) v = 0.0;
}

// The means of the clipper over the segments between consecutive inputs of the chunk,
// each the difference of the integral over the difference of the input, then the droop
// filter (-1, 5, 5, -1) / 8 that undoes their cos(w/2) in the band; in place. The
// integrals come first, then the quotients for the whole chunk in one loop that runs in
// vector lanes, then the segments that need another form.
K70_AVX2_CLONES void meanQuotients(const double* xs, const double* Fs, double* out, int n) {
    for (int k = 0; k < n; ++k) {
        const double a = xs[k + 1], b = xs[k];
        const double dx = a - b;
        out[k] = (Fs[k + 1] - Fs[k]) / (dx != 0.0 ? dx : 1.0);
    }
}

K70_AVX2_CLONES void droopFilter(const double* m, double* out, int n) {
    for (int k = 0; k < n; ++k) out[k] = (5.0 * (m[k + 2] + m[k + 1]) - (m[k + 3] + m[k])) * 0.125;
}

void PaClipper::clipChunk(double* c) {
    const int n = FACTOR * CHUNK;
    std::copy(c, c + n, xs + 1);
    const double peak = largest(c, n, std::fabs(xs[0]));
    double* m = means + 3;
    if (peak <= KNEE) {
        // Below the clip point all through (the usual case): each mean is the midpoint.
        for (int k = 0; k < n; ++k) m[k] = 0.5 * (xs[k + 1] + xs[k]);
        Fs[n] = 0.5 * xs[n] * xs[n];
    } else {
        clipIntegrals(xs + 1, Fs + 1, n);
        meanQuotients(xs, Fs, m, n);
        clipFixups(m, n);
    }
    droopFilter(means, c, n);
    xs[0] = xs[n];
    Fs[0] = Fs[n];
    for (int k = 0; k < 3; ++k) means[k] = means[n + k];
}

namespace {

// The segments whose mean has a closed form, four at a time without branches: linear all
// through (exactly the midpoint) or saturated all through on one side (flat at the
// limit); the others keep the mean they have. n a multiple of four.
K70_AVX2_CLONES void closedMeans(const double* xs, double* m, int n) {
    const V4 zero = {}, knee = zero + KNEE, sat = zero + SATURATED, limit = zero + (KNEE + SPAN);
    for (int k = 0; k < n; k += 4) {
        V4 a, b, q;
        std::memcpy(&a, xs + k + 1, sizeof a);
        std::memcpy(&b, xs + k, sizeof b);
        std::memcpy(&q, m + k, sizeof q);
        const V4 ma = a < zero ? -a : a, mb = b < zero ? -b : b;
        const I4 linear = (ma <= knee) & (mb <= knee);
        const I4 flat = (ma >= sat) & (mb >= sat) & ((a > zero) == (b > zero));
        const V4 top = a > zero ? limit : -limit;
        const V4 r = linear ? 0.5 * (a + b) : flat ? top : q;
        std::memcpy(m + k, &r, sizeof r);
    }
}

}   // namespace

// The segments whose quotient is not the best form of their mean. The very short ones,
// which are rare (a turn of the signal), take the clipper at their midpoint: the quotient
// would lose about eps |F| / |dx|, and on a segment this short the midpoint is exact to
// far below that. Then the closed forms, which take precedence.
void PaClipper::clipFixups(double* m, int n) const {
    for (int k = 0; k < n; ++k) {
        const double a = xs[k + 1], b = xs[k];
        if (!(std::fabs(a - b) > 1e-5 * (1.0 + std::fabs(a)))) m[k] = softClip(0.5 * (a + b));
    }
    closedMeans(xs, m, n);
}

void PaClipper::run(const double* in, double* out) {
    if (M == 1) {
        up1.run(in, CHUNK, a);
        up2.run(a, 2 * CHUNK, b);
    } else {
        up2.run(in, 2 * CHUNK, b);
    }
    up3.run(b, 4 * CHUNK, c);
    clipChunk(c);
    down3.run(c, 4 * CHUNK, b);
    if (M == 1) {
        down2.run(b, 2 * CHUNK, a);
        down1.run(a, CHUNK, out);
    } else {
        down2.run(b, 2 * CHUNK, out);
    }
}

double PaClipper::response(double f) const {
    const double f2 = f / (2.0 * fs), f4 = f / (4.0 * fs), f8 = f / (8.0 * fs);
    const double w = 2.0 * PI * f8;
    const double mean = std::cos(0.5 * w);
    const double comp = (5.0 * std::cos(0.5 * w) - std::cos(1.5 * w)) * 0.25;
    const double inner = halfbandResponse(hb2, f4) * halfbandResponse(hb3, f8) * mean * comp *
                         halfbandResponse(hb3, f8) * halfbandResponse(hb2, f4);
    return M == 1 ? halfbandResponse(hb1Up, f2) * inner * halfbandResponse(hb1Down, f2) : inner;
}

PaPath::PaPath(double fs, int M) : clip(fs, M), eq(design(ampEqProto(), M * fs)) {
    gLine.assign(size_t(clip.delay() + G_LINE_CHUNKS * clip.chunk()), 0.0);
    gPos = clip.delay();
    // Everything inside the clipper depends on at most about twice its delay of past
    // input (the lines of its first stage on either side of the centre): that many
    // chunks, and one more.
    const int n = clip.chunk();
    const int chunks = (2 * clip.delay() + n - 1) / n + 1;
    xLine.assign(size_t(chunks) * n, 0.0);
    zLine.assign(size_t(chunks), 0.0);
    // The input filter over a chunk, from its own steps: what it makes of a unit state
    // with no input, and of each unit input from rest.
    Iir f = eq;
    f.z[0] = 1.0;
    for (int k = 0; k < n; ++k) f.runN<1>(0.0);
    eqDecay = f.z[0];
    for (int j = 0; j < n; ++j) {
        f.clear();
        for (int k = 0; k < n; ++k) f.runN<1>(k == j ? 1.0 : 0.0);
        eqInput[j] = f.z[0];
    }
}

void PaPath::delay(const double* g, double* out) {
    // Each chunk is written after the last and read `delay` samples back; only when the
    // line is full are the last `delay` moved to its front.
    const int n = clip.chunk(), D = clip.delay();
    double* line = gLine.data();
    if (gPos + n > int(gLine.size())) {
        std::memmove(line, line + gPos - D, sizeof(double) * size_t(D));
        gPos = D;
    }
    copyChunk(g, n, line + gPos);
    copyChunk(line + gPos - D, n, out);
    gPos += n;
}

void PaPath::remember(const double* x) {
    const int n = clip.chunk();
    copyChunk(x, n, xLine.data() + ptrdiff_t(xPos) * n);
    zLine[size_t(xPos)] = eq.z[0];
    if (++xPos == int(zLine.size())) xPos = 0;
}

void PaPath::off(const double* x) {
    remember(x);
    running = false;
    // The filter's state past the chunk, in four independent sums (chunks are a
    // multiple of four long).
    const int n = clip.chunk();
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < n; k += 4)
        for (int i = 0; i < 4; ++i) s[i] += eqInput[k + i] * x[k + i];
    eq.z[0] = eqDecay * eq.z[0] + ((s[0] + s[1]) + (s[2] + s[3]));
}

void PaPath::on(const double* x, double* v, double* out) {
    const int n = clip.chunk();
    if (!running) {
        // Refill from the remembered chunks, oldest first (xPos is the oldest): each
        // chunk's voltages by the input filter from the state it started with.
        clip.clear();
        const int chunks = int(zLine.size());
        double volts[2 * PaClipper::CHUNK], scratch[2 * PaClipper::CHUNK];
        Iir f = eq;
        for (int k = 0; k < chunks; ++k) {
            const int c = (xPos + k) % chunks;
            const double* xc = xLine.data() + ptrdiff_t(c) * n;
            f.z[0] = zLine[size_t(c)];
            for (int i = 0; i < n; ++i) volts[i] = f.runN<1>(xc[i]);
            clip.run(volts, scratch);
        }
        running = true;
    }
    remember(x);
    // On a local copy, whose state stays in a register (the stores to v could alias it).
    Iir f = eq;
    for (int i = 0; i < n; ++i) v[i] = f.runN<1>(x[i]);
    eq = f;
    clip.run(v, out);
}

void PaPath::clear() {
    clip.clear();
    eq.clear();
    for (double& v : gLine) v = 0.0;
    gPos = clip.delay();
    for (double& v : xLine) v = 0.0;
    for (double& v : zLine) v = 0.0;
    xPos = 0;
    running = false;
}

}   // namespace k70
