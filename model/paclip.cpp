#include "model/paclip.h"

#include <cmath>

#include "model/outstage.h"

namespace k70 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double UP_ATTEN = 80.0;     // images of the input ahead of the clipper, dB
constexpr double DOWN_ATTEN = 90.0;   // what would fold into the band, dB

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
constexpr int SEG_PER_UNIT = 8, SEGMENTS = int(U_END) * SEG_PER_UNIT, DEG = 7;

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

double fastIntegral(double m) {
    if (m <= KNEE) return 0.5 * m * m;
    const double u = (m - KNEE) / SPAN;
    double lnCosh = u - M_LN2;
    if (u < U_END) {
        const int seg = int(u * SEG_PER_UNIT);
        const double d = u - (seg + 0.5) / SEG_PER_UNIT;
        const double* c = G_TABLE.c[seg];
        double g = c[DEG];
        for (int k = DEG - 1; k >= 0; --k) g = g * d + c[k];
        lnCosh += g;
    }
    return 0.5 * KNEE * KNEE + KNEE * (m - KNEE) + SPAN * SPAN * lnCosh;
}

}   // namespace

double paFirstStageHalfWidth(double fs) {
    // Content at (0.5 + d) fs folds to (0.5 - d) fs: keep that at or above 20 kHz.
    const double room = (fs - 20000.0) / fs - 0.5;
    return std::fmin(0.05, std::fmax(0.04, room));
}

int paLatency(double fs) {
    const double d = paFirstStageHalfWidth(fs);
    return totalDelay(halfbandK(width1(d), UP_ATTEN), halfbandK(width1(d), DOWN_ATTEN),
                      halfbandK(width2(d), DOWN_ATTEN), halfbandK(width3(d), DOWN_ATTEN, true));
}

PaClipper::PaClipper(double sampleRate) : fs(sampleRate) {
    const double d = paFirstStageHalfWidth(fs);
    hb1Up = designHalfband(width1(d), UP_ATTEN);
    hb1Down = designHalfband(width1(d), DOWN_ATTEN);
    hb2 = designHalfband(width2(d), DOWN_ATTEN);
    hb3 = designHalfband(width3(d), DOWN_ATTEN, true);
    up1.init(hb1Up, CHUNK);
    up2.init(hb2, 2 * CHUNK);
    up3.init(hb3, 4 * CHUNK);
    down3.init(hb3, 4 * CHUNK);
    down2.init(hb2, 2 * CHUNK);
    down1.init(hb1Down, CHUNK);
    delay = totalDelay(hb1Up.K, hb1Down.K, hb2.K, hb3.K);
}

void PaClipper::clear() {
    up1.clear();
    up2.clear();
    up3.clear();
    down3.clear();
    down2.clear();
    down1.clear();
    x1 = 0.0;
    F1 = 0.0;
    for (double& v : cmp) v = 0.0;
    for (double& v : inBuf) v = 0.0;
    for (double& v : outBuf) v = 0.0;
    fill = 0;
}

// The clipper's mean over the segment from the previous input to x.
double PaClipper::clipMean(double x) {
    const double m = std::fabs(x), m1 = std::fabs(x1);
    double y, F;
    if (m <= KNEE && m1 <= KNEE) {
        // Linear on the whole segment.
        y = 0.5 * (x + x1);
        F = 0.5 * m * m;
    } else {
        F = fastIntegral(m);
        const double dx = x - x1;
        if (m >= SATURATED && m1 >= SATURATED && (x > 0) == (x1 > 0)) {
            y = x > 0 ? KNEE + SPAN : -(KNEE + SPAN);   // flat at the limit
        } else if (std::fabs(dx) > 1e-5 * (1.0 + m)) {
            y = (F - F1) / dx;
        } else {
            // The quotient would lose about eps |F| / |dx|; on a segment this short the
            // midpoint is exact to far below that.
            y = softClip(0.5 * (x + x1));
        }
    }
    x1 = x;
    F1 = F;
    return y;
}

// (-1, 5, 5, -1) / 8: undoes the mean's cos(w/2) droop in the band.
double PaClipper::compensate(double c) {
    const double y = (5.0 * (cmp[0] + cmp[1]) - (c + cmp[2])) * 0.125;
    cmp[2] = cmp[1];
    cmp[1] = cmp[0];
    cmp[0] = c;
    return y;
}

double PaClipper::run(double v) {
    const double y = outBuf[fill];
    inBuf[fill] = v;
    if (++fill == CHUNK) {
        processChunk();
        fill = 0;
    }
    return y;
}

void PaClipper::processChunk() {
    up1.run(inBuf, CHUNK, a);
    up2.run(a, 2 * CHUNK, b);
    up3.run(b, 4 * CHUNK, c);
    for (double& s : c) s = compensate(clipMean(s));
    down3.run(c, 4 * CHUNK, b);
    down2.run(b, 2 * CHUNK, a);
    down1.run(a, CHUNK, outBuf);
}

double PaClipper::response(double f) const {
    const double f2 = f / (2.0 * fs), f4 = f / (4.0 * fs), f8 = f / (8.0 * fs);
    const double w = 2.0 * PI * f8;
    const double mean = std::cos(0.5 * w);
    const double comp = (5.0 * std::cos(0.5 * w) - std::cos(1.5 * w)) * 0.25;
    return halfbandResponse(hb1Up, f2) * halfbandResponse(hb2, f4) * halfbandResponse(hb3, f8) * mean * comp *
           halfbandResponse(hb3, f8) * halfbandResponse(hb2, f4) * halfbandResponse(hb1Down, f2);
}

PaPath::PaPath(double fs) : clip(fs) {
    gLine.assign(size_t(clip.latency()), 0.0);
    // Everything inside the clipper depends on at most about twice its latency of past
    // input (the lines of the first stage on either side of the centre), plus a chunk.
    vLine.assign(size_t(2 * clip.latency() + 2 * PaClipper::CHUNK), 0.0);
}

double PaPath::delay(double G) {
    const double old = gLine[size_t(gPos)];
    gLine[size_t(gPos)] = G;
    if (++gPos == int(gLine.size())) gPos = 0;
    return old;
}

void PaPath::remember(double V) {
    vLine[size_t(vPos)] = V;
    if (++vPos == int(vLine.size())) vPos = 0;
}

void PaPath::off(double V) {
    remember(V);
    running = false;
}

double PaPath::on(double V) {
    if (!running) {
        // Refill from the remembered voltages, oldest first (vPos is the oldest).
        clip.clear();
        const int n = int(vLine.size());
        for (int k = 0; k < n; ++k) clip.run(vLine[size_t((vPos + k) % n)]);
        running = true;
    }
    remember(V);
    return clip.run(V);
}

void PaPath::clear() {
    clip.clear();
    for (double& v : gLine) v = 0.0;
    for (double& v : vLine) v = 0.0;
    gPos = vPos = 0;
    running = false;
}

}   // namespace k70
