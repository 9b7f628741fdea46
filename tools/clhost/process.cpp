// One process call: audio buffers per port and channel, 32- or 64-bit, with the
// block's parameter events in and the plug-in's events out.
#include "events.h"

#include <algorithm>

namespace clh {

namespace {

// Host-side clap_audio_buffer records for one direction.
void make_buffers(std::vector<clap_audio_buffer_t>& bufs, const std::vector<std::vector<float*>>& b32,
                  const std::vector<std::vector<double*>>& b64, uint64_t constant_mask) {
    size_t ports = std::max(b32.size(), b64.size());
    bufs.assign(ports, clap_audio_buffer_t{});
    for (size_t p = 0; p < ports; ++p) {
        clap_audio_buffer_t& b = bufs[p];
        size_t n32 = p < b32.size() ? b32[p].size() : 0;
        size_t n64 = p < b64.size() ? b64[p].size() : 0;
        b.channel_count = static_cast<uint32_t>(std::max(n32, n64));
        // The CLAP record holds non-const pointers to the channel arrays.
        b.data32 = n32 ? const_cast<float**>(b32[p].data()) : nullptr;
        b.data64 = n64 ? const_cast<double**>(b64[p].data()) : nullptr;
        b.latency = 0;
        b.constant_mask = constant_mask;
    }
}

}   // namespace

ProcessResult process(Instance& in, const ProcessArgs& a) {
    ProcessResult r;
    if (!in.plugin) return r;
    if (in.active && !in.processing) start_processing(in);

    std::vector<clap_audio_buffer_t> ins, outs;
    make_buffers(ins, a.in32, a.in64, a.in_constant_mask);
    make_buffers(outs, a.out32, a.out64, a.out_constant_mask);

    InputList il;
    make_input_list(il, a.events);
    OutputList ol;
    make_output_list(ol, &r.events, a.out_capacity);

    clap_process_t p{};
    p.steady_time = a.steady_time >= 0 ? a.steady_time : in.steady_time;
    p.frames_count = a.frames;
    p.transport = nullptr;
    p.audio_inputs = ins.empty() ? nullptr : ins.data();
    p.audio_outputs = outs.empty() ? nullptr : outs.data();
    p.audio_inputs_count = static_cast<uint32_t>(ins.size());
    p.audio_outputs_count = static_cast<uint32_t>(outs.size());
    p.in_events = a.null_in_events ? nullptr : &il.list;
    p.out_events = a.null_out_events ? nullptr : &ol.list;

    r.status = in.plugin->process(in.plugin, &p);
    r.refused = ol.refused;
    for (const clap_audio_buffer_t& b : outs) r.out_constant_mask.push_back(b.constant_mask);
    in.steady_time += a.frames;
    return r;
}

ProcessResult process_f32(Instance& in, const float* const* inputs, uint32_t in_channels,
                          float* const* outputs, uint32_t out_channels, uint32_t frames,
                          const std::vector<ParamEvent>& events) {
    ProcessArgs a;
    a.frames = frames;
    a.in32.emplace_back();
    // The plug-in reads inputs only; the ABI record has no const channel pointers.
    for (uint32_t c = 0; c < in_channels; ++c) a.in32[0].push_back(const_cast<float*>(inputs[c]));
    a.out32.emplace_back(outputs, outputs + out_channels);
    a.events = events;
    return process(in, a);
}

}   // namespace clh
