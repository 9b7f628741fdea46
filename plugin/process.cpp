// The audio path around the amplifier cores: events, setting rebuilds, restarts after
// gaps, input calibration, the output level, load and meter figures and the idle state.
#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "model/ycore.h"
#include "plugin/extensions.h"
#include "plugin/params.h"

namespace {

constexpr double REF_CAP = 1000.0;   // largest input reference stored

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The core's output is bounded, so the output level cannot carry any sample past the
// float range (+24 dB is a factor below 16).
static_assert(PD[k70::P_OUTPUT].max <= 24.0 && k70::OUTPUT_LIMIT * 16.0 < FLT_MAX);

// The largest |x[i]|, four lanes at a time. A NaN is passed over, as std::max(peak, NaN)
// passes it over: every comparison with it is false.
float largestMagnitude(const float* x, uint32_t n) {
    typedef float V4f __attribute__((vector_size(16)));
    const V4f zero = {};
    V4f top = zero;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        V4f v;
        std::memcpy(&v, x + i, sizeof v);
        const V4f m = v < zero ? -v : v;
        top = m > top ? m : top;
    }
    float peak = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
    for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// The constant_mask bits of every channel of a port.
uint64_t allChannels(uint32_t channels) {
    return channels >= 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
}

// Clears frames off .. off + n - 1 of every output channel.
void zeroOut(const clap_process_t* pr, uint32_t off, uint32_t n) {
    if (!pr->audio_outputs) return;
    for (uint32_t o = 0; o < pr->audio_outputs_count; ++o) {
        const clap_audio_buffer_t& b = pr->audio_outputs[o];
        for (uint32_t c = 0; c < b.channel_count; ++c) {
            if (b.data32 && b.data32[c]) std::fill_n(b.data32[c] + off, n, 0.0f);
            if (b.data64 && b.data64[c]) std::fill_n(b.data64[c] + off, n, 0.0);
        }
    }
}

// The whole block silent on every output port, marked constant for the host.
void zeroOut(const clap_process_t* pr) {
    zeroOut(pr, 0, pr->frames_count);
    for (uint32_t o = 0; pr->audio_outputs && o < pr->audio_outputs_count; ++o)
        pr->audio_outputs[o].constant_mask = allChannels(pr->audio_outputs[o].channel_count);
}

// Frames off .. off + n - 1 of one input channel as float into dst (channel index
// clamped to what the port has). A host that hands over both widths gets its double
// buffer read.
void readInput(const clap_audio_buffer_t& in, uint32_t ch, uint32_t off, uint32_t n, float* dst) {
    if (in.channel_count == 0) {
        std::fill_n(dst, n, 0.0f);
        return;
    }
    if (ch >= in.channel_count) ch = 0;
    if (in.data64 && in.data64[ch]) {
        const double* s = in.data64[ch] + off;
        for (uint32_t i = 0; i < n; ++i) dst[i] = float(s[i]);
    } else if (in.data32 && in.data32[ch]) {
        std::copy_n(in.data32[ch] + off, n, dst);
    } else {
        std::fill_n(dst, n, 0.0f);
    }
}

// A stereo source into one amplifier: both sides at half level each, so a centred
// (dual-mono) source drives it exactly as a mono input would, and the input peak measured
// on the mix is what the amplifier hears.
void foldToMono(float* L, float* R, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) L[i] = R[i] = 0.5f * L[i] + 0.5f * R[i];
}

// What one piece of a block came to.
struct Piece {
    bool idle;     // the instance was idle: silence out, the cores untouched
    bool silent;   // every output sample is exactly zero
};

// The audio of frames off .. off + n - 1 (n at most the scratch buffers' size): input,
// calibration, the cores, the output level, the output and the published figures.
Piece runFrames(Plugin& p, const clap_process_t* pr, bool stereo, uint32_t off, uint32_t n) {
    const clap_audio_buffer_t& in = pr->audio_inputs[0];
    const clap_audio_buffer_t& out = pr->audio_outputs[0];
    k70::YCore& c0 = *p.core[0];
    k70::YCore& c1 = *p.core[1];
    const int64_t t0 = nowNs();
    float* L = p.bufL.data();
    float* R = p.bufR.data();
    readInput(in, 0, off, n, L);
    readInput(in, in.channel_count > 1 ? 1 : 0, off, n, R);
    if (!stereo && in.channel_count > 1) foldToMono(L, R, n);
    float inPeak = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = std::fabs(L[i]), b = std::fabs(R[i]);
        if (a > inPeak) inPeak = a;
        if (b > inPeak) inPeak = b;
    }

    if (p.idle.load() && inPeak >= 1e-6f) {
        p.idle.store(false);
        p.silentFrames = 0;
    }
    if (p.idle.load()) {
        zeroOut(pr, off, n);
        return {true, true};
    }

    // Input calibration: volts at the board input per full-scale unit, the instrument's
    // peak level. With the reference on auto the cores divide it, sample by sample, by
    // the loudest input so far (both channels), so that the result does not depend on
    // where the host's blocks begin. Inputs beyond a plausible level are faults, never a
    // peak of playing.
    const double level = p.param[k70::P_LEVEL].load() / 1000.0;
    c0.tgt.level = level;
    c1.tgt.level = level;
    const double* ref = nullptr;
    if (p.param[k70::P_REFERENCE].load() < 0.5) {
        if (p.refReset.exchange(false)) p.refPeak.store(0.0);
        const double start = p.refPeak.load();
        double cur = start;
        double* seq = p.refSeq.data();
        for (uint32_t i = 0; i < n; ++i) {
            for (const float x : {L[i], R[i]}) {
                const double a = std::fabs(double(x));
                if (a > cur && a <= k70::INPUT_FAULT_LEVEL) cur = a;   // also false for NaN
            }
            seq[i] = cur;
        }
        ref = seq;
        // Publish the grown reference unless the main thread stored another one during
        // the block (a state load, the editor's reset): then that one stands.
        if (cur > start) {
            double expected = start;
            p.refPeak.compare_exchange_strong(expected, std::fmin(cur, REF_CAP));
        }
    }

    c0.block(L, int(n), ref);
    if (stereo) c1.block(R, int(n), ref);

    const int64_t t1 = nowNs();
    const double load = (double(t1 - t0) / 1e9) / (n / p.sampleRate);
    p.cpuLoad.store(0.9 * p.cpuLoad.load() + 0.1 * load);

    if (p.outGain < 0) p.outGain = p.outGainTarget;
    const double a = 1.0 - std::exp(-1.0 / (p.sampleRate * 0.02));
    double g = p.outGain;
    const double gt = p.outGainTarget;
    double outPeak = 0.0;
    if (g == gt) {
        // Arrived: the glide's next step would leave g as it is, so each sample only
        // takes the gain.
        for (float* ch : {L, stereo ? R : nullptr}) {
            if (!ch) continue;
            for (uint32_t i = 0; i < n; ++i) ch[i] = float(ch[i] * g);
            outPeak = std::max(outPeak, double(largestMagnitude(ch, n)));
        }
    } else if (stereo) {
        for (uint32_t i = 0; i < n; ++i) {
            g += (gt - g) * a;
            L[i] = float(L[i] * g);
            R[i] = float(R[i] * g);
            outPeak = std::max(outPeak, std::max(std::fabs(double(L[i])), std::fabs(double(R[i]))));
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            g += (gt - g) * a;
            L[i] = float(L[i] * g);
            outPeak = std::max(outPeak, std::fabs(double(L[i])));
        }
    }
    p.outGain = g;

    for (uint32_t c = 0; c < out.channel_count; ++c) {
        const float* src = (c == 1 && stereo) ? R : L;
        if (out.data32 && out.data32[c]) std::copy_n(src, n, out.data32[c] + off);
        if (out.data64 && out.data64[c])
            for (uint32_t i = 0; i < n; ++i) out.data64[c][off + i] = src[i];
    }

    p.meterFrames += int32_t(n);
    if (p.meterFrames >= p.sampleRate / 10.0) {
        p.meterFrames = 0;
        double m = c0.paPeak;
        c0.paPeak = 0.0;
        if (stereo) {
            m = std::max(m, c1.paPeak);
            c1.paPeak = 0.0;
        }
        p.ampPeak.store(m);
    }

    if (inPeak < 1e-6f && outPeak < 1e-5) p.silentFrames += n;
    else p.silentFrames = 0;
    if (p.silentFrames >= int64_t(p.sampleRate * 0.5) && !p.idle.load()) {
        p.idle.store(true);
        p.cpuLoad.store(0.0);
        p.ampPeak.store(0.0);
    }
    return {false, outPeak == 0.0};
}

clap_process_status pl_process_impl(Plugin& p, const clap_process_t* pr) {
    apply_events(p, pr->in_events);
    emit_gui(p, pr->out_events);

    if (!p.core[0] || !p.core[1] || pr->audio_inputs_count == 0 || pr->audio_outputs_count == 0 ||
        !pr->audio_inputs || !pr->audio_outputs) {
        zeroOut(pr);
        return CLAP_PROCESS_CONTINUE;
    }
    const uint32_t n = pr->frames_count;
    if (n == 0) return CLAP_PROCESS_CONTINUE;
    const clap_audio_buffer_t& in = pr->audio_inputs[0];
    const clap_audio_buffer_t& out = pr->audio_outputs[0];
    const bool stereo = in.channel_count > 1 && out.channel_count > 1;
    k70::YCore& c0 = *p.core[0];
    k70::YCore& c1 = *p.core[1];

    if (p.dirty.exchange(false)) {
        p.setting = p.target();
        c0.setTarget(k70::stockParts(), p.setting);
        p.core1Synced = false;
        p.outGainTarget = std::pow(10.0, p.param[k70::P_OUTPUT].load() / 20.0);
        p.silentFrames = 0;
    }
    // A pause between calls while playing is a gap in the audio (the host stopped
    // calling, as some do when the transport stops): what rang before it must not ring
    // on. Rendering offline, calls come at whatever pace the machine allows.
    if (p.lastProcessEnd != 0 && !p.offline.load(std::memory_order_relaxed)) {
        const double gap = double(nowNs() - p.lastProcessEnd) / 1e9;
        if (gap > std::max(3.0 * n / p.sampleRate, 0.2)) p.resetRequest.store(true);
    }
    if (p.resetRequest.exchange(false)) {
        c0.restart();
        c1.restart();
        p.silentFrames = 0;
        p.outGain = -1.0;
        p.idle.store(false);
    }
    if (stereo && !p.core1Synced) {
        c1.setTarget(k70::stockParts(), p.setting);
        p.core1Synced = true;
    }

    // Blocks longer than the host announced at activation run in pieces of the
    // announced size: the scratch buffers never grow on the audio thread.
    const uint32_t room = uint32_t(p.bufL.size());
    bool idle = true, silent = true;
    for (uint32_t off = 0; off < n; off += room) {
        const Piece piece = runFrames(p, pr, stereo, off, std::min(room, n - off));
        idle &= piece.idle;
        silent &= piece.silent;
    }
    // Tell the host about silence, so it may skip work: a silent output is constant,
    // and while idle (silence in and out) nothing needs processing until input or an
    // event arrives.
    pr->audio_outputs[0].constant_mask = silent ? allChannels(out.channel_count) : 0;
    return idle ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
}

}   // namespace

clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process) {
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8000 | 0x0040);   // flush-to-zero, denormals-are-zero
    clap_process_status st = CLAP_PROCESS_CONTINUE;
    Plugin& p = *self(plugin);
    if (!process) {
        _mm_setcsr(csr);
        return st;
    }
    try {
        st = pl_process_impl(p, process);
    } catch (...) {
        // Silence is the answer here: the audio thread never logs, and nothing on the
        // audio path throws today (it allocates nothing); should anything ever, the
        // block goes out silent and the next one runs normally.
        zeroOut(process);
        st = CLAP_PROCESS_CONTINUE;
    }
    p.lastProcessEnd = nowNs();
    _mm_setcsr(csr);
    return st;
}
