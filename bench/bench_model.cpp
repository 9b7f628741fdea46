// Cost of YCore::block per channel, as a percentage of one core running in real time,
// at rest and while a pot glides continuously (a rebuild and crossfade every 256
// samples), the first blocks after a transport start, beside the bare runner step on
// the 32-state board, a board rebuild, and a core's construction at activation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "aor/linrunner.h"
#include "model/board.h"
#include "model/ycore.h"

namespace {

constexpr int BLOCK = 256;

std::vector<float> makeInput(double fs) {
    std::vector<float> v(BLOCK * 64);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = float(0.3 * std::sin(2 * 3.141592653589793 * 110.0 * double(k) / fs));
    return v;
}

// Real-time share of one core: seconds spent per second of audio, in percent. (The
// library prints inverted rates with an "s" suffix; the figure is a plain percentage.)
void setPct(benchmark::State& state, double fs, double samplesPerIter) {
    state.counters["pct_core"] =
        benchmark::Counter(samplesPerIter / (100.0 * fs),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["samples_per_s"] =
        benchmark::Counter(samplesPerIter, benchmark::Counter::kIsIterationInvariantRate);
}

// args: sample rate, glide (0 at rest, 1 a pot always moving), stages (0 off, 1 on)
void BM_CoreBlock(benchmark::State& state) {
    const double fs = double(state.range(0));
    const bool glide = state.range(1) != 0;
    k70::YSetting s;
    s.powerAmp = s.speaker = state.range(2) != 0;
    k70::YCore core(fs);
    core.setTarget(k70::stockParts(), s);
    const std::vector<float> in = makeInput(fs);
    std::vector<float> buf(BLOCK);
    size_t pos = 0;
    bool up = false;
    for (auto _ : state) {
        if (glide) {
            // Flip the volume target before it can settle: one rebuild per 256 samples.
            if (std::fabs(core.cur.volume - core.tgt.volume) < 0.05) {
                up = !up;
                s.volume = up ? 1.0 : 0.001;
                core.setTarget(k70::stockParts(), s);
            }
        }
        std::copy(in.begin() + long(pos), in.begin() + long(pos) + BLOCK, buf.begin());
        pos = (pos + BLOCK) % in.size();
        core.block(buf.data(), BLOCK);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    setPct(state, fs, BLOCK);
}

// A transport start: a restart with the controls at rest, then the four blocks after it
// (where a rebuild of the board and its modal form would land), per block.
void BM_RestartThenBlocks(benchmark::State& state) {
    const double fs = 48000;
    k70::YCore core(fs);
    core.setTarget(k70::stockParts(), k70::YSetting());
    const std::vector<float> in = makeInput(fs);
    std::vector<float> buf(BLOCK);
    for (int b = 0; b < 64; ++b) {   // at rest, in the modal form
        std::copy(in.begin() + long(b * BLOCK), in.begin() + long(b * BLOCK + BLOCK), buf.begin());
        core.block(buf.data(), BLOCK);
    }
    for (auto _ : state) {
        core.restart();
        for (int b = 0; b < 4; ++b) {
            std::copy(in.begin() + long(b * BLOCK), in.begin() + long(b * BLOCK + BLOCK), buf.begin());
            core.block(buf.data(), BLOCK);
            benchmark::DoNotOptimize(buf.data());
        }
    }
    state.counters["us_per_block"] = benchmark::Counter(
        4e-6 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: sample rate, kernel (0 portable, 1 AVX2+FMA, 2 AVX-512)
void BM_RunnerStep(benchmark::State& state) {
    const double fs = double(state.range(0));
    const aor::Kernel k = aor::Kernel(state.range(1));
    if (!aor::kernelSupported(k)) {
        state.SkipWithError("kernel not on this processor");
        return;
    }
    aor::LinRunner run;
    run.useKernel(k);
    run.set(k70::buildY(k70::stockParts(), k70::YSetting(), fs), 1.0, false);
    const std::vector<float> in = makeInput(fs);
    size_t pos = 0;
    for (auto _ : state) {
        double acc = 0;
        for (int k = 0; k < BLOCK; ++k) acc += run.step(in[pos + size_t(k)]);
        pos = (pos + BLOCK) % in.size();
        benchmark::DoNotOptimize(acc);
    }
    setPct(state, fs, BLOCK);
}

// One rebuild the reference way: netlist with named nodes, compile, and the runner's
// crossfade set (allocating).
void BM_Rebuild(benchmark::State& state) {
    const double fs = 48000;
    k70::YSetting s;
    aor::LinRunner run;
    run.set(k70::buildY(k70::stockParts(), s, fs), 1.0, false);
    int k = 0;
    for (auto _ : state) {
        s.volume = 0.2 + 0.001 * (k++ % 500);
        run.set(k70::buildY(k70::stockParts(), s, fs), 1.0, true);
        benchmark::DoNotOptimize(run.sys.Yu);
    }
}

// One rebuild as the core does it on the audio thread: restamp, compile into fixed
// storage, swap in with a crossfade.
void BM_RebuildFast(benchmark::State& state) {
    const double fs = 48000;
    k70::YSetting s;
    k70::BoardCompiler bc;
    aor::LinSys spare;
    aor::LinRunner run;
    run.reserve(bc.states());
    aor::reserveSys(spare, bc.states());
    bc.build(k70::stockParts(), s, fs, spare);
    run.swapIn(spare, 1.0, false);
    int k = 0;
    for (auto _ : state) {
        s.volume = 0.2 + 0.001 * (k++ % 500);
        bc.build(k70::stockParts(), s, fs, spare);
        run.swapIn(spare, 1.0, true);
        benchmark::DoNotOptimize(run.sys.Yu);
    }
}

void BM_NetY(benchmark::State& state) {
    k70::YSetting s;
    for (auto _ : state) {
        aor::LinNet net = k70::netY(k70::stockParts(), s, 48000);
        benchmark::DoNotOptimize(net.nNodes);
    }
}

// What a host's activation costs per channel: a core built for a rate, its halfband
// designs included (made once per process, so from the second channel on they are
// copies; the first figure is a rate the process has not seen yet).
void BM_CoreConstruct(benchmark::State& state) {
    double fs = 40000.0;
    for (auto _ : state) {
        if (state.range(0)) fs += 1.0;
        k70::YCore core(state.range(0) ? fs : 48000.0);
        benchmark::DoNotOptimize(core.M);
    }
}

}   // namespace

BENCHMARK(BM_CoreBlock)
    ->ArgNames({"fs", "glide", "stages"})
    ->Args({44100, 0, 0})
    ->Args({48000, 0, 0})
    ->Args({96000, 0, 0})
    ->Args({48000, 0, 1})
    ->Args({44100, 1, 0})
    ->Args({48000, 1, 0})
    ->Args({96000, 1, 0})
    ->Args({48000, 1, 1});
BENCHMARK(BM_RunnerStep)
    ->ArgNames({"fs", "kernel"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({48000, 2})
    ->Args({44100, 1})
    ->Args({96000, 1});
BENCHMARK(BM_RestartThenBlocks);
BENCHMARK(BM_Rebuild);
BENCHMARK(BM_RebuildFast);
BENCHMARK(BM_NetY);
BENCHMARK(BM_CoreConstruct)->ArgName("new_rate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
