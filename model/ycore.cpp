// One channel's DSP core.
//
// The signal path, a chunk of eight host samples at a time (the chunk is part of the
// latency): below 80 kHz the input is interpolated to twice the host's rate by the first
// halfband of the power amp's oversampling; the board runs there (a whole chunk per
// step: while a control glides, as one product of its dense system lifted over the
// chunk; at rest by its modal form's chunk products; likewise from 80 kHz up), then its
// top-octave correction, the jack gain and the output stage (power amp and speaker), and
// the first halfband's decimator brings the result back to the host's rate. From 80 kHz
// up everything runs at the host's rate and the clipper does all three stages itself.
// Per-sample quantities (ramps, the input scale) are computed at the host's rate and
// held for both board samples of a host sample.
//
// Three rates of smoothing keep every control click-free:
//  - the nine pot and slider positions glide (time constant 15 ms) in steps taken every
//    256 host samples, each at the start of the chunk in which it falls due; after each
//    step that moved something the board is recompiled and the runner cross-fades from
//    the old system to the new one until the next step may come (256 host samples); once
//    they rest, the board's modal form is built a slice at a time and takes over;
//  - the input scale glides every sample (one pole, 20 ms), and its automatic reference
//    part glides down within a millisecond when a louder peak arrives;
//  - the jack gain and the power-amp and speaker blends ramp linearly over 20 ms.
#include "model/ycore.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <utility>

#include "model/board.h"
#include "model/chunk_copy.h"
#include "model/outstage.h"

namespace k70 {

namespace {

constexpr int CTL_PERIOD = 256;         // samples between control-smoothing steps
constexpr double GLIDE_TAU = 0.015;     // pot and slider glide, seconds
constexpr double RAMP_TIME = 0.02;      // jack and stage blends; input-scale time constant
constexpr double SNAP = 1e-5;           // remaining distance that snaps to the target
constexpr double REF_GLIDE = 0.00025;   // each pole of the input reference's glide down, seconds
constexpr double REF_FLOOR = 0.01;      // smallest input reference used as a divisor
constexpr int SETTLE_CHUNKS = 4;        // chunks between slices of the modal form's build

double refFactor(const double* ref, int i) {
    return ref ? 1.0 / (ref[i] > REF_FLOOR ? ref[i] : REF_FLOOR) : 1.0;
}

double rampToward(double v, double target, double step) {
    if (v < target) return std::fmin(v + step, target);
    if (v > target) return std::fmax(v - step, target);
    return v;
}

// Moves one position a fraction c of the way to its target, or onto it when close.
bool glide(double& cv, double tv, double c) {
    const double d = tv - cv;
    if (d == 0.0) return false;
    if (std::fabs(d) > SNAP) cv += d * c;
    else cv = tv;   // also when d is NaN
    return true;
}

// The nine positions the board's netlist is built from, compared bit for bit.
bool samePositions(const YSetting& a, const YSetting& b) {
    const double x[9] = {a.treble, a.bass, a.middle, a.volume, a.eq[0], a.eq[1], a.eq[2], a.eq[3], a.eq[4]};
    const double y[9] = {b.treble, b.bass, b.middle, b.volume, b.eq[0], b.eq[1], b.eq[2], b.eq[3], b.eq[4]};
    return std::memcmp(x, y, sizeof x) == 0;
}

// The board's top-octave correction and the jack gain over a chunk, at M board samples
// per host sample (M known when compiled, so the loops unroll), with the level spread
// likewise. B holds the correction's last two inputs, then the chunk's board outputs.
template <int M>
void correct(const Biquad& corr, const double* B, const double* jack, const double* level, double* G,
             double* L) {
    const double b0 = corr.b0, b1 = corr.b1, b2 = corr.b2;
    double x1 = B[1], x2 = B[0];
    for (int h = 0; h < YCore::CHUNK; ++h)
        for (int i = 0; i < M; ++i) {
            const int k = M * h + i;
            const double x0 = B[k + 2];
            G[k] = (b0 * x0 + b1 * x1 + b2 * x2) * jack[h];
            x2 = x1;
            x1 = x0;
            L[k] = level[h];
        }
}

}   // namespace

YCore::YCore(double sampleRate)
    : fs(sampleRate), M(boardFactor(sampleRate)), corr(boardCorrection(M * sampleRate)), out(sampleRate, M) {
    const int n = compiler.states();
    runner.chunkLen = M * CHUNK;       // at rest, the board runs a chunk at once
    runner.lifted = M == 2;            // two board samples per host sample, at once
    runner.blockLen = M * CHUNK;       // and while it glides, a chunk per product
    runner.reserve(n);
    runner.fadeLen = CTL_PERIOD * M;   // a crossfade ends when the next step may start
    aor::reserveSys(spare, n);
    g2Saved.reserve(n);
    const FirstStage first = paFirstStage(fs);
    up.init(first.up, CHUNK);
    down.init(first.down, CHUNK);
}

void YCore::clearSignal() {
    corrX1 = corrX2 = 0.0;
    out.clear();
    up.clear();
    down.clear();
    fill = 0;
    stepAt = -1;
    for (double* b : {inBuf, outBuf, jackBuf, levelBuf, paBuf, spkBuf})
        for (int k = 0; k < CHUNK; ++k) b[k] = 0.0;
}

bool YCore::compileSpare(const YSetting& s) {
    // A twin that runs the same circuit (the other channel of a stereo pair, which
    // glides in step with this one) has compiled it already: take a copy.
    if (twin && twin->configured && twin->fs == fs && std::memcmp(&twin->parts, &parts, sizeof parts) == 0 &&
        samePositions(twin->cur, s) && twin->runner.sys.n == compiler.states()) {
        const aor::LinSys& t = twin->runner.sys;
        spare.n = t.n;
        spare.Vh.assign(t.Vh.begin(), t.Vh.end());
        spare.Vu.assign(t.Vu.begin(), t.Vu.end());
        spare.G2.assign(t.G2.begin(), t.G2.end());
        spare.Yh.assign(t.Yh.begin(), t.Yh.end());
        spare.Yu = t.Yu;
        fromTwin = true;
        return true;
    }
    fromTwin = false;
    return compiler.build(parts, s, M * fs, spare);
}

void YCore::setTarget(const YParts& newParts, const YSetting& setting) {
    if (!configured) {
        // First setting: run it at once, without gliding from the defaults. The runner
        // is still empty, so the crossfade flag starts no crossfade.
        tgt = setting;
        parts = newParts;
        cur = setting;
        if (!compileSpare(cur)) return;
        configured = true;
        jackNow = setting.jack;   // no ramp from the unset 1.0 (a restart may have come first)
        runner.swapIn(spare, 1.0, true);
        return;
    }
    tgt = setting;
    if (std::memcmp(&newParts, &parts, sizeof(YParts)) == 0) return;
    // New component values: rebuild at the current positions and re-express the
    // capacitor history currents for the new capacitances.
    const YParts oldParts = parts;
    parts = newParts;
    if (!compileSpare(cur)) {
        parts = oldParts;
        return;
    }
    g2Saved.assign(runner.sys.G2.begin(), runner.sys.G2.end());
    runner.swapIn(spare, 1.0, false);
    runner.rebase(g2Saved);
}

void YCore::restart() {
    if (!configured) return;
    // The board jumps to the targeted positions. When it runs them already (a transport
    // restart with the controls at rest) only its signal state clears: the system and
    // the modal form built for it stay, instead of a recompile and a rebuild that would
    // cost some thirty blocks' work within the first four blocks after every start.
    if (!samePositions(cur, tgt) && compileSpare(tgt)) {
        cur = tgt;
        runner.swapIn(spare, 1.0, false);
    }
    runner.reset();
    clearSignal();
    levelNow = -1.0;
    spkMix = -1.0;
    paMix = -1.0;
    paPeak = 0.0;
    jackNow = tgt.jack;
}

void YCore::smoothControls(const YSetting& target) {
    const double c = 1.0 - std::exp(-CTL_PERIOD / (GLIDE_TAU * fs));
    YSetting next = cur;
    bool moved = false;
    moved |= glide(next.treble, target.treble, c);
    moved |= glide(next.bass, target.bass, c);
    moved |= glide(next.middle, target.middle, c);
    moved |= glide(next.volume, target.volume, c);
    for (int i = 0; i < 5; ++i) moved |= glide(next.eq[i], target.eq[i], c);
    if (!moved) return;
    // Build before committing, so that positions and system always agree.
    if (!compileSpare(next)) return;
    cur = next;
    runner.swapIn(spare, 1.0, true, fromTwin ? &twin->runner : nullptr);
}

bool YCore::processChunk() {
    constexpr int MAX = 2 * CHUNK;
    const int n = M * CHUNK;
    // The board's outputs go into B after the correction's last two inputs: a three-tap
    // FIR with its history in front, which runs without a loop-carried recursion.
    double u[MAX], B[MAX + 2], G[MAX], L[MAX], pa[MAX], spk[MAX], e[MAX], o[CHUNK];
    B[0] = corrX2;
    B[1] = corrX1;
    double* const Gb = B + 2;
    if (M == 2) up.run(inBuf, CHUNK, u);
    else copyChunk(inBuf, CHUNK, u);
    // A smoothing step due inside the chunk runs before the chunk's first board step,
    // towards the positions targeted at its sample, so that the board runs whole chunks:
    // at rest by its modal chunk form, while it glides as one block of the dense system.
    // One towards the positions the board already has changes nothing.
    if (stepAt >= 0 && !samePositions(cur, stepTgt)) smoothControls(stepTgt);
    if (runner.runChunk(u, Gb)) {
        // at rest: the whole chunk in one go
    } else if (M == 2) {
        runner.steps2(u, Gb, CHUNK);
    } else {
        runner.steps(u, Gb, CHUNK);
    }
    // The correction and the jack gain, with the per-sample gains spread to the board's
    // rate. Each board output is read once and handed on in registers: the runner has
    // only just stored them, and a load that straddles two of its stores (as B[k + 1]
    // beside B[k] would in vector lanes) waits for both to reach the cache.
    if (M == 2) correct<2>(corr, B, jackBuf, levelBuf, G, L);
    else correct<1>(corr, B, jackBuf, levelBuf, G, L);
    // The blends, spread likewise, unless neither the power amp nor the speaker is heard
    // (their blends at zero all through the chunk, as they rest when switched off).
    bool heard = false;
    for (int h = 0; h < CHUNK; ++h) heard |= (paBuf[h] > 0) | (spkBuf[h] > 0);
    if (heard)
        for (int h = 0; h < CHUNK; ++h)
            for (int i = 0; i < M; ++i) {
                pa[M * h + i] = paBuf[h];
                spk[M * h + i] = spkBuf[h];
            }
    corrX2 = B[n];
    corrX1 = B[n + 1];
    stepAt = -1;
    // Once the positions rest and no crossfade runs, the board's modal form is built,
    // a slice every few chunks, and takes over from the dense step when complete.
    if (++settleCount >= SETTLE_CHUNKS) {
        settleCount = 0;
        if (samePositions(cur, tgt)) runner.settle();
    }
    if (heard) out.run(G, L, pa, spk, e, paPeak);
    else out.runUnheard(G, L, e);
    if (M == 2) down.run(e, CHUNK, o);
    else copyChunk(e, CHUNK, o);

    // An output no input within the fault level can produce (NaN and infinity included)
    // clears the signal state. The board's output is checked as it comes, since the
    // output lags it by the power amp's delay.
    bool ok = true;
    for (int k = 0; k < n; ++k) ok &= std::fabs(G[k]) <= OUTPUT_LIMIT;
    for (int k = 0; k < CHUNK; ++k) ok &= std::fabs(o[k]) <= OUTPUT_LIMIT;
    if (!ok) {
        runner.reset();
        clearSignal();
        paPeak = 0.0;
        paMix = -1.0;
        spkMix = -1.0;
        levelNow = -1.0;
        return false;
    }
    copyChunk(o, CHUNK, outBuf);
    return true;
}

void YCore::block(float* buf, int n, const double* ref) {
    if (!configured) {
        for (int i = 0; i < n; ++i) buf[i] = 0.0f;
        return;
    }
    const double step = 1.0 / (RAMP_TIME * fs);
    const double a = 1.0 - std::exp(-step);
    const double ad = 1.0 - std::exp(-1.0 / (REF_GLIDE * fs));
    const double J = tgt.jack, instTarget = tgt.level;
    const double A = tgt.powerAmp ? 1.0 : 0.0;
    const double S = tgt.speaker ? 1.0 : 0.0;
    if (paMix < 0) paMix = A;
    if (spkMix < 0) spkMix = S;
    if (levelNow < 0) {
        instNow = tgt.level;
        refNow = refMid = n > 0 ? refFactor(ref, 0) : 1.0;
        levelNow = instNow * refNow;
    }

    // The ramps and counters run in locals, which stay in registers (the stores into the
    // chunk's buffers could alias the members); the members take them before each chunk
    // runs and at the end.
    struct Glides {
        double jack, paM, spkM, inst, refN, refM;
    };
    Glides g{jackNow, paMix, spkMix, instNow, refNow, refMid};
    double level = levelNow;
    int ctl = ctlCount, at = fill;
    auto save = [&] {
        jackNow = g.jack;
        paMix = g.paM;
        spkMix = g.spkM;
        instNow = g.inst;
        refNow = g.refN;
        refMid = g.refM;
        levelNow = level;
        ctlCount = ctl;
        fill = at;
    };
    // One sample's move of the ramps and glides, towards the input reference factor r.
    auto advance = [&](Glides& v, double r) {
        v.jack = rampToward(v.jack, J, step);
        v.paM = rampToward(v.paM, A, step);
        v.spkM = rampToward(v.spkM, S, step);
        v.inst += (instTarget - v.inst) * a;
        if (r < v.refN) {
            // A louder peak: down in two cascaded poles, smooth from its first sample.
            v.refM += (r - v.refM) * ad;
            v.refN += (v.refM - v.refN) * ad;
        } else {
            v.refN += (r - v.refN) * a;
            v.refM = v.refN;
        }
    };
    // Settled: every ramp and glide has arrived where its next move changes nothing (a
    // steady reference through the block): then every sample of the block would compute
    // the very same values, and none need computing.
    bool settled = n > 0;
    if (ref)
        for (int i = 1; i < n; ++i) settled &= ref[i] == ref[0];
    if (settled) {
        Glides next = g;
        advance(next, refFactor(ref, 0));
        settled = next.jack == g.jack && next.paM == g.paM && next.spkM == g.spkM && next.inst == g.inst &&
                  next.refN == g.refN && next.refM == g.refM;
        if (settled) level = g.inst * g.refN;
    }
    // Settled, the chunk's ramp entries from here on hold the same values for every
    // sample of the block: written once, they stay through every chunk the block runs
    // (a chunk reads them and leaves them; one that fails ends the block).
    if (settled)
        for (int k = at; k < CHUNK; ++k) {
            jackBuf[k] = g.jack;
            levelBuf[k] = level;
            paBuf[k] = g.paM;
            spkBuf[k] = g.spkM;
        }
    for (int i = 0; i < n; ++i) {
        if (ctl + 1 > CTL_PERIOD - 1) {
            ctl = 0;
            // Due now: it runs when the chunk does, at this sample, towards the
            // positions targeted now.
            stepAt = at;
            stepTgt = tgt;
        } else {
            ++ctl;
        }

        // A fault upstream (NaN, infinity, or a sample far beyond full scale) reaches
        // the circuit as silence: one dropped sample instead of a blast that would ring
        // through the board's slowest capacitors for a minute.
        double x = buf[i];
        if (!(std::fabs(x) <= INPUT_FAULT_LEVEL)) x = 0.0;

        if (!settled) {
            advance(g, refFactor(ref, i));
            level = g.inst * g.refN;
            jackBuf[at] = g.jack;
            levelBuf[at] = level;
            paBuf[at] = g.paM;
            spkBuf[at] = g.spkM;
        }
        inBuf[at] = x;
        buf[i] = float(-outBuf[at]);   // the board runs in antiphase; the output is re-inverted
        if (++at == CHUNK) {
            at = 0;
            save();
            // A chunk that fails clears the signal state and its ramps (they start again
            // from their targets): what it set stands.
            if (!processChunk()) {
                for (int k = i + 1; k < n; ++k) buf[k] = 0.0f;
                return;
            }
        }
    }
    save();
}

}   // namespace k70
