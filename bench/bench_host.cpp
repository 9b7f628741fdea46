// The host library's own cost per block: clh::process builds its event lists and
// buffer records on every call, which a benchmark of a plug-in should not count.
// Both figures run ZamEQ2 (mono, 256 frames at 48 kHz, one value event per block);
// their difference is the library's overhead.
#include "clhost/clhost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <unistd.h>

namespace {

const char* EQ2 = "/usr/lib/clap/ZamEQ2.clap";
const uint32_t N = 256;

// Setup shared by both benchmarks, so they measure the same plug-in, parameter and signal. The
// constructor returns early when the file can't be read, the plug-in won't open, the parameter is
// missing or activation fails; ok then stays false and the benchmark must skip.
struct Rig {
    clh::InstancePtr in;
    std::vector<float> x = std::vector<float>(N), y = std::vector<float>(N);
    clh::ParamInfo gain;
    bool ok = false;
    Rig() {
        if (access(EQ2, R_OK) != 0) return;
        in = clh::open_instance(EQ2);
        if (!in || !clh::find_param(*in, "Master Gain", &gain) || !clh::activate(*in, 48000, 1, N)) return;
        // 0.0144 radians per sample at 48 kHz is 0.0144 * 48000 / (2 pi), about a 110 Hz sine.
        for (uint32_t i = 0; i < N; ++i) x[i] = float(0.3 * std::sin(0.0144 * i));
        ok = true;
    }
};

void BM_ThroughClhost(benchmark::State& st) {
    Rig r;
    if (!r.ok) return st.SkipWithError("ZamEQ2 not available");
    const float* ip[1] = {r.x.data()};
    float* op[1] = {r.y.data()};
    double v = 0;
    for (auto _ : st) {
        // Climbs in steps of 0.1 and drops to -5 once past 5, so each block brings a changed
        // value.
        v = v > 5 ? -5 : v + 0.1;
        clh::process_f32(*r.in, ip, 1, op, 1, N, {{0, r.gain.id, v}});
        benchmark::DoNotOptimize(r.y.data());
    }
}
BENCHMARK(BM_ThroughClhost);

// The list always holds one event, so ev_get can ignore its index.
uint32_t CLAP_ABI ev_size(const clap_input_events_t*) { return 1; }
const clap_event_header_t* CLAP_ABI ev_get(const clap_input_events_t* l, uint32_t) {
    return static_cast<const clap_event_header_t*>(l->ctx);
}
bool CLAP_ABI ev_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

void BM_BareAbi(benchmark::State& st) {
    Rig r;
    if (!r.ok) return st.SkipWithError("ZamEQ2 not available");
    clh::start_processing(*r.in);
    clap_event_param_value_t ev{};
    // The size covers the whole event, not just its header; time 0 puts it on the block's first
    // frame.
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = r.gain.id;
    // In CLAP, -1 is the wildcard: the value applies to every note, port, channel and key.
    ev.note_id = ev.port_index = ev.channel = ev.key = -1;
    // ctx points into ev itself, so the loop only rewrites ev.value and the list needs no
    // rebuilding.
    clap_input_events_t in{&ev.header, ev_size, ev_get};
    clap_output_events_t out{nullptr, ev_push};
    float* ip[1] = {r.x.data()};
    float* op[1] = {r.y.data()};
    clap_audio_buffer_t ib{ip, nullptr, 1, 0, 0}, ob{op, nullptr, 1, 0, 0};
    clap_process_t p{};
    p.frames_count = N;
    p.audio_inputs = &ib;
    p.audio_outputs = &ob;
    p.audio_inputs_count = p.audio_outputs_count = 1;
    p.in_events = &in;
    p.out_events = &out;
    for (auto _ : st) {
        ev.value = ev.value > 5 ? -5 : ev.value + 0.1;
        r.in->plugin->process(r.in->plugin, &p);
        p.steady_time += N;
        benchmark::DoNotOptimize(r.y.data());
    }
}
BENCHMARK(BM_BareAbi);

}   // namespace

BENCHMARK_MAIN();
