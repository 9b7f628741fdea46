// Cost of one runner step for a 32-capacitor circuit, plain and during a crossfade.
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

}   // namespace

BENCHMARK(BM_RunnerStep);
BENCHMARK(BM_RunnerStepCrossfade);
BENCHMARK_MAIN();
