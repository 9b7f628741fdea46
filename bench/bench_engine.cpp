// Cost of one runner step for a 32-capacitor circuit, plain and during a crossfade; the
// same two samples at a time (the lifted system), plain, crossfading by a low-rank
// difference and in modal form; and a modal form's build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "aor/linrunner.h"

namespace {

// An RC ladder with 32 capacitors, a transistor stage in the middle and bridging
// capacitors, so that the compiled Vh is dense.
aor::LinSys ladder32(double rScale) {
    aor::LinNet n;
    std::string prev = "in";
    for (int i = 0; i < 30; ++i) {
        const std::string node = "n" + std::to_string(i);
        n.R(prev, node, rScale * (1000 + 37 * i));
        n.C(node, "0", 1e-8 * (1 + i % 5), 48000);
        prev = node;
    }
    n.bjt("n10", "c", "e", 0.04, 300);
    n.R("c", "0", 4700);
    n.R("e", "0", 470);
    n.C("n3", "n20", 1e-9, 48000);
    n.C("c", "n29", 1e-9, 48000);
    n.R(prev, "o", 100);
    n.R("o", "0", 10000);
    return n.compile("o", {});
}

void BM_RunnerStep(benchmark::State& state) {
    aor::LinRunner r;
    r.set(ladder32(1.0), 1.0, false);
    double ph = 0, acc = 0;
    for (auto _ : state) {
        acc += r.step(std::sin(ph));
        ph += 0.01;
    }
    benchmark::DoNotOptimize(acc);
    state.counters["states"] = r.sys.n;
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunnerStepCrossfade(benchmark::State& state) {
    aor::LinRunner r;
    const aor::LinSys a = ladder32(1.0), b = ladder32(1.3);
    r.set(a, 1.0, false);
    r.fadeLen = 1 << 30;   // keep the crossfade running for the whole measurement
    r.set(b, 1.0, true);
    double ph = 0, acc = 0;
    for (auto _ : state) {
        acc += r.step(std::sin(ph));
        ph += 0.01;
    }
    benchmark::DoNotOptimize(acc);
    state.counters["fading"] = r.fading && r.fade < 1.0;
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Pairs of samples through a lifted runner: 0 plain dense, 1 crossfading (one resistor
// scaled: a low-rank difference), 2 modal. Figures per sample.
void BM_RunnerPairs(benchmark::State& state) {
    const int mode = int(state.range(0));
    aor::LinRunner r;
    r.reserve(32);
    r.lifted = true;
    aor::LinSys a = ladder32(1.0);
    r.swapIn(a, 1.0, false);
    if (mode == 1) {
        r.fadeLen = 1 << 30;
        aor::LinSys b = ladder32(1.3);
        r.swapIn(b, 1.0, true);
    }
    if (mode == 2)
        while (!r.settle()) {
        }
    double ph = 0, acc = 0, y[2];
    for (auto _ : state) {
        r.step2(std::sin(ph), std::sin(ph + 0.01), y);
        acc += y[0] + y[1];
        ph += 0.02;
    }
    benchmark::DoNotOptimize(acc);
    state.counters["low_rank"] = r.lowRank;
    state.counters["modal"] = r.modalOn;
    state.counters["ns_per_sample"] = benchmark::Counter(
        2.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The modal form a chunk of 16 samples at a time (the inputs computed once, outside
// the loop), against the same chunk as eight modal pairs. Figures per sample.
void BM_ModalChunk(benchmark::State& state) {
    const bool whole = state.range(0) == 1;
    aor::LinRunner r;
    r.lifted = true;
    r.chunkLen = 16;
    r.reserve(32);
    aor::LinSys a = ladder32(1.0);
    r.swapIn(a, 1.0, false);
    while (!r.settle()) {
    }
    r.settle();   // and the chunk form
    double u[16], y[16], acc = 0;
    for (int i = 0; i < 16; ++i) u[i] = std::sin(0.3 * i);
    for (auto _ : state) {
        if (whole) r.runChunk(u, y);
        else r.steps2(u, y, 8);
        acc += y[0] + y[15];
    }
    benchmark::DoNotOptimize(acc);
    state.counters["chunk_on"] = r.chunkOn;
    state.counters["S"] = r.chunkForm.S;
    state.counters["nk"] = r.modal.nk;
    state.counters["nc"] = r.modal.nc;
    state.counters["ns_per_sample"] = benchmark::Counter(
        16.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The ladder with room for its modal form.
struct LadderModal {
    aor::LinSys s = ladder32(1.0);
    aor::ModalSys m;
    aor::ModalWork w;
    LadderModal() {
        w.reserve(s.n);
        aor::reserveModal(m, s.n);
    }
};

// A whole modal build (all its slices).
void BM_ModalBuild(benchmark::State& state) {
    LadderModal l;
    for (auto _ : state) benchmark::DoNotOptimize(aor::modalize(l.s, l.m, l.w));
}

// The chunk form's build from a finished modal form (the one slice settle() spends on it).
void BM_ChunkBuild(benchmark::State& state) {
    LadderModal l;
    aor::modalize(l.s, l.m, l.w);
    aor::ModalChunk c;
    aor::reserveChunk(c, l.s.n, 16);
    for (auto _ : state) {
        aor::buildChunk(l.m, 16, c);
        benchmark::DoNotOptimize(c.Y.data());
    }
}

}   // namespace

BENCHMARK(BM_RunnerStep);
BENCHMARK(BM_RunnerStepCrossfade);
BENCHMARK(BM_RunnerPairs)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ModalChunk)->Arg(0)->Arg(1);
BENCHMARK(BM_ModalBuild);
BENCHMARK(BM_ChunkBuild);
BENCHMARK_MAIN();
