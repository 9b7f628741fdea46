#include "vst3/processor.h"

#include <climits>
#include <cstring>

#include "plugin/param_event.h"
#include "plugin/self_host.h"
#include "plugin/state_text.h"
#include "vst3/programs.h"
#include "vst3/stream.h"

namespace k70vst3 {

namespace {

// Room for the points of one block; beyond it every queue is cut to its last point.
constexpr uint32_t POINT_ROOM = 1024;
// The longest state a host's stream is read for: one byte more than the CLAP plug-in
// accepts, so that it refuses a longer one itself.
constexpr size_t STATE_READ_LIMIT = STATE_MAX_BYTES + 1;

uint32_t ev_size(const clap_input_events_t* list) {
    return static_cast<const Processor*>(list->ctx)->eventCount;
}

const clap_event_header_t* ev_get(const clap_input_events_t* list, uint32_t i) {
    const Processor* p = static_cast<const Processor*>(list->ctx);
    return i < p->eventCount ? &p->events[i].header : nullptr;
}

// The audio instance has no editor, so it never reports anything; should it ever, VST3
// takes parameter changes from the controller side, not from process.
bool ev_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

void push(Processor& p, uint32_t id, double plain, uint32_t time) {
    if (p.eventCount >= p.events.size()) return;
    p.events[p.eventCount++] = paramValueEvent(id, plain, time);
}

uint32_t frameOf(int32_t offset, int32_t frames) {
    if (offset <= 0 || frames <= 0) return 0;
    return uint32_t(offset < frames ? offset : frames - 1);
}

// A cursor's next point, or false when it has none left (or the host fails to give it).
bool peek(Processor::Cursor& c, int32_t& offset, double& value) {
    auto& q = vtbl<v3_param_value_queue_cpp>(c.queue).queue;
    while (c.next < c.count) {
        if (q.get_point(c.queue, c.next, &offset, &value) == V3_OK) return true;
        ++c.next;
    }
    return false;
}

// The block's parameter changes as CLAP events in time order: the points of all queues
// merged by sample offset, a program change expanded into its preset's values at its
// offset. A host that sends more points than there is room for has each queue cut to its
// last point, which is the value the block ends with.
void collectEvents(Processor& p, v3_param_changes** changes, int32_t frames) {
    p.eventCount = 0;
    if (!changes) return;
    auto& ch = vtbl<v3_param_changes_cpp>(changes).changes;
    int32_t nq = 0, program = -1, programOffset = 0;
    const int32_t n = ch.get_param_count(changes);
    for (int32_t i = 0; i < n; ++i) {
        v3_param_value_queue** q = ch.get_param_data(changes, i);
        if (!q) continue;
        auto& qv = vtbl<v3_param_value_queue_cpp>(q).queue;
        const uint32_t id = qv.get_param_id(q);
        const int32_t count = qv.get_point_count(q);
        if (count <= 0) continue;
        if (id == PROGRAM_PARAM_ID) {
            double v;
            if (qv.get_point(q, count - 1, &programOffset, &v) == V3_OK) program = programOf(v);
            continue;
        }
        const ParamRange* r = p.map.find(id);
        if (r && nq < Processor::MAX_QUEUES) p.cursors[nq++] = {q, r, count, 0};
    }
    const ProgramTable& progs = programs();
    bool cut = false;
    for (;;) {
        int32_t best = -1, bestOffset = INT32_MAX;
        double bestValue = 0.0;
        for (int32_t k = 0; k < nq; ++k) {
            int32_t o;
            double v;
            if (peek(p.cursors[k], o, v) && o < bestOffset) {
                best = k;
                bestOffset = o;
                bestValue = v;
            }
        }
        if (program >= 0 && programOffset <= bestOffset) {
            for (const auto& iv : progs.values[size_t(program)])
                push(p, iv.first, iv.second, frameOf(programOffset, frames));
            program = -1;
            continue;
        }
        if (best < 0) break;
        if (!cut && p.eventCount >= p.eventBudget) {
            cut = true;
            for (int32_t k = 0; k < nq; ++k)
                if (p.cursors[k].next < p.cursors[k].count) p.cursors[k].next = p.cursors[k].count - 1;
            continue;
        }
        Processor::Cursor& c = p.cursors[best];
        push(p, c.range->id, toPlain(*c.range, bestValue), frameOf(bestOffset, frames));
        ++c.next;
    }
}

// The channel pointers of a host bus, or null.
void* channels(const v3_audio_bus_buffers* buses, int32_t count) {
    if (!buses || count < 1 || buses[0].num_channels < 1) return nullptr;
    return static_cast<void*>(buses[0].channel_buffers_32);
}

void zeroOutputs(const v3_process_data* d) {
    if (!d->outputs || d->nframes <= 0) return;
    const size_t bytes = size_t(d->nframes) * (d->symbolic_sample_size == V3_SAMPLE_64 ? 8 : 4);
    for (int32_t b = 0; b < d->num_output_buses; ++b) {
        v3_audio_bus_buffers& bus = d->outputs[b];
        void** ch = reinterpret_cast<void**>(bus.channel_buffers_32);
        for (int32_t c = 0; ch && c < bus.num_channels; ++c)
            if (ch[c]) std::memset(ch[c], 0, bytes);
        bus.channel_silence_bitset =
            bus.num_channels >= 64 ? ~uint64_t(0) : (uint64_t(1) << bus.num_channels) - 1;
    }
}

int32_t channelCount(v3_speaker_arrangement a) { return __builtin_popcountll(a); }

uint32_t portChannels(const Processor& p, bool input) {
    clap_audio_port_info_t info{};
    if (!p.ports || !p.ports->get(p.plug, 0, input, &info)) return 2;
    return info.channel_count;
}

}   // namespace

Plugin& procRecord(const Processor& p) { return selfhost::record(p.plug); }

bool procInit(Processor& p) {
    selfhost::fillHost(p.host, &p, "VST3");
    p.plug = selfhost::createClapPlugin(&p.host);
    if (!p.plug) return false;
    p.params = static_cast<const clap_plugin_params_t*>(p.plug->get_extension(p.plug, CLAP_EXT_PARAMS));
    p.latency = static_cast<const clap_plugin_latency_t*>(p.plug->get_extension(p.plug, CLAP_EXT_LATENCY));
    p.ports =
        static_cast<const clap_plugin_audio_ports_t*>(p.plug->get_extension(p.plug, CLAP_EXT_AUDIO_PORTS));
    if (!p.params || !readParamMap(p.plug, p.map)) return false;
    for (const ParamRange& r : p.map.params)
        if (r.id == PROGRAM_PARAM_ID) return false;
    size_t programValues = 0;
    for (const auto& v : programs().values) programValues = std::max(programValues, v.size());
    p.eventBudget = POINT_ROOM;
    p.events.resize(POINT_ROOM + Processor::MAX_QUEUES + programValues);
    for (int dir = 0; dir < 2; ++dir)
        p.arrangement[dir] = portChannels(p, dir == V3_INPUT) == 1 ? SPEAKERS_MONO : SPEAKERS_STEREO;

    p.inEvents.ctx = &p;
    p.inEvents.size = ev_size;
    p.inEvents.get = ev_get;
    p.outEvents.ctx = &p;
    p.outEvents.try_push = ev_push;
    p.proc.audio_inputs = &p.inBuf;
    p.proc.audio_outputs = &p.outBuf;
    p.proc.in_events = &p.inEvents;
    p.proc.out_events = &p.outEvents;
    return true;
}

void procFree(Processor& p) {
    if (!p.plug) return;
    if (p.active) procSetActive(p, false);
    p.plug->destroy(p.plug);
    p.plug = nullptr;
}

int32_t procBusCount(const Processor&, int32_t media, int32_t) { return media == V3_AUDIO ? 1 : 0; }

v3_result procBusInfo(const Processor& p, int32_t media, int32_t dir, int32_t index, v3_bus_info* info) {
    if (!info || media != V3_AUDIO || index != 0 || (dir != V3_INPUT && dir != V3_OUTPUT))
        return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    clap_audio_port_info_t port{};
    const bool named = p.ports && p.ports->get(p.plug, 0, dir == V3_INPUT, &port);
    info->media_type = V3_AUDIO;
    info->direction = dir;
    info->channel_count = channelCount(p.arrangement[dir]);
    toUtf16(named ? port.name : (dir == V3_INPUT ? "Input" : "Output"), info->bus_name, 128);
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}

v3_result procActivateBus(Processor& p, int32_t media, int32_t dir, int32_t index, bool state) {
    if (media != V3_AUDIO || index != 0 || (dir != V3_INPUT && dir != V3_OUTPUT)) return V3_INVALID_ARG;
    p.busActive[dir] = state;
    return V3_OK;
}

v3_result procSetArrangements(Processor& p, const v3_speaker_arrangement* in, int32_t nIn,
                              const v3_speaker_arrangement* out, int32_t nOut) {
    if (p.active || nIn != 1 || nOut != 1 || !in || !out) return V3_FALSE;
    const int32_t ci = channelCount(in[0]), co = channelCount(out[0]);
    if (ci < 1 || ci > 2 || co < 1 || co > 2) return V3_FALSE;
    if (!selfhost::configureChannels(p.plug, uint32_t(ci), uint32_t(co))) return V3_FALSE;
    p.arrangement[V3_INPUT] = in[0];
    p.arrangement[V3_OUTPUT] = out[0];
    return V3_TRUE;
}

v3_result procGetArrangement(const Processor& p, int32_t dir, int32_t index, v3_speaker_arrangement* arr) {
    if (!arr || index != 0 || (dir != V3_INPUT && dir != V3_OUTPUT)) return V3_INVALID_ARG;
    *arr = p.arrangement[dir];
    return V3_OK;
}

v3_result procCanProcess(const Processor& p, int32_t sampleSize) {
    if (sampleSize == V3_SAMPLE_32) return V3_TRUE;
    if (sampleSize != V3_SAMPLE_64 || !p.ports) return V3_FALSE;
    for (bool input : {true, false}) {
        clap_audio_port_info_t info{};
        if (!p.ports->get(p.plug, 0, input, &info) || !(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS))
            return V3_FALSE;
    }
    return V3_TRUE;
}

uint32_t procLatency(Processor& p) {
    if (p.active && p.latency) return p.latency->get(p.plug);
    return p.latencyFrames;
}

v3_result procSetup(Processor& p, const v3_process_setup* setup) {
    if (!setup || !(setup->sample_rate > 0.0) || p.active) return V3_FALSE;
    if (procCanProcess(p, setup->symbolic_sample_size) != V3_TRUE) return V3_FALSE;
    p.sampleRate = setup->sample_rate;
    p.maxBlock = setup->max_block_size > 0 ? setup->max_block_size : int32_t(selfhost::DEFAULT_MAX_BLOCK);
    p.sampleSize = setup->symbolic_sample_size;
    // An offline render (an export, a bounce) comes at the machine's pace: the plug-in
    // must not take a pause between calls for a gap in the audio.
    if (const auto* r = static_cast<const clap_plugin_render_t*>(p.plug->get_extension(p.plug, CLAP_EXT_RENDER)))
        r->set(p.plug, setup->process_mode == V3_OFFLINE ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
    // Hosts ask for the latency before they activate: the CLAP plug-in only knows it
    // while active, so activate it once for the rate and ask.
    if (p.latency && p.sampleRate != p.latencyRate &&
        p.plug->activate(p.plug, p.sampleRate, 1, uint32_t(p.maxBlock))) {
        p.latencyFrames = p.latency->get(p.plug);
        p.latencyRate = p.sampleRate;
        p.plug->deactivate(p.plug);
    }
    return V3_OK;
}

v3_result procSetActive(Processor& p, bool state) {
    if (state == p.active) return V3_OK;
    if (state) {
        if (!p.plug->activate(p.plug, p.sampleRate, 1, uint32_t(p.maxBlock))) return V3_FALSE;
        p.active = true;
        p.processing = false;
        p.restart.store(false);
        p.steadyTime = 0;
        if (p.latency) {
            p.latencyFrames = p.latency->get(p.plug);
            p.latencyRate = p.sampleRate;
        }
        return V3_OK;
    }
    if (p.processing) p.plug->stop_processing(p.plug);
    p.processing = false;
    p.plug->deactivate(p.plug);
    p.active = false;
    return V3_OK;
}

v3_result procSetProcessing(Processor& p, bool state) {
    if (!p.active) return V3_FALSE;
    // The CLAP plug-in starts and stops processing on the audio thread: the next block
    // starts it afresh (its cores restart, as after a transport stop).
    if (state) p.restart.store(true);
    return V3_OK;
}

v3_result procProcess(Processor& p, v3_process_data* d) {
    if (!d) return V3_INVALID_ARG;
    if (!p.active) {
        zeroOutputs(d);
        return V3_NOT_INITIALIZED;
    }
    if (p.restart.exchange(false) && p.processing) {
        p.plug->stop_processing(p.plug);
        p.processing = false;
    }
    if (!p.processing) p.processing = p.plug->start_processing(p.plug);
    const int32_t frames = d->nframes > 0 ? d->nframes : 0;
    collectEvents(p, d->input_params, frames);
    if (!p.processing) {
        zeroOutputs(d);
        return V3_OK;
    }

    const bool wide = d->symbolic_sample_size == V3_SAMPLE_64;
    void* in = p.busActive[V3_INPUT] ? channels(d->inputs, d->num_input_buses) : nullptr;
    void* out = channels(d->outputs, d->num_output_buses);
    p.inBuf = clap_audio_buffer_t{};
    p.outBuf = clap_audio_buffer_t{};
    // No input (bus off, or none given): the amplifier hears silence and its tail plays.
    p.inBuf.channel_count = in ? uint32_t(d->inputs[0].num_channels) : 0;
    p.outBuf.channel_count = out ? uint32_t(d->outputs[0].num_channels) : 0;
    if (wide) {
        p.inBuf.data64 = static_cast<double**>(in);
        p.outBuf.data64 = static_cast<double**>(out);
    } else {
        p.inBuf.data32 = static_cast<float**>(in);
        p.outBuf.data32 = static_cast<float**>(out);
    }
    p.proc.audio_inputs_count = 1;
    p.proc.audio_outputs_count = out ? 1 : 0;
    p.proc.frames_count = uint32_t(frames);
    p.proc.steady_time = p.steadyTime;
    p.plug->process(p.plug, &p.proc);
    p.eventCount = 0;
    p.steadyTime += frames;

    // A channel the plug-in marks constant is silent when its first sample is zero.
    if (out && frames > 0) {
        uint64_t silent = 0;
        for (uint32_t c = 0; c < p.outBuf.channel_count && c < 64; ++c) {
            if (!(p.outBuf.constant_mask & (uint64_t(1) << c))) continue;
            const bool zero = wide ? p.outBuf.data64[c] && p.outBuf.data64[c][0] == 0.0
                                   : p.outBuf.data32[c] && p.outBuf.data32[c][0] == 0.0f;
            if (zero) silent |= uint64_t(1) << c;
        }
        d->outputs[0].channel_silence_bitset = silent;
    }
    return V3_OK;
}

v3_result procGetState(Processor& p, v3_bstream** stream) {
    std::string text;
    try {
        if (!selfhost::saveStateText(p.plug, text)) return V3_FALSE;
    } catch (...) {
        return V3_NOMEM;
    }
    return writeStream(stream, text) ? V3_OK : V3_FALSE;
}

v3_result procSetState(Processor& p, v3_bstream** stream) {
    std::string bytes;
    try {
        if (!readStream(stream, bytes, STATE_READ_LIMIT)) return V3_FALSE;
    } catch (...) {
        return V3_NOMEM;
    }
    return selfhost::loadStateText(p.plug, bytes.data(), stateTextLength(bytes)) ? V3_OK : V3_FALSE;
}

bool procSetWhileInactive(Processor& p, uint32_t id, double plain) {
    if (p.active) return false;
    p.eventCount = 0;
    push(p, id, plain, 0);
    p.params->flush(p.plug, &p.inEvents, &p.outEvents);
    p.eventCount = 0;
    return true;
}

}   // namespace k70vst3
