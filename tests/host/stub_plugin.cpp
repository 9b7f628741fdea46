// A minimal CLAP plug-in used as a test fixture for the host library: it exercises
// the parts of the host that the zam-plugins do not (state, configurable audio ports
// under the older ".draft1" id only, latency, output events, and calls into the host
// extensions "clap.params", "clap.timer-support" and "clap.gui").
//
// Behaviour:
//  - two parameters: id 10 "Gain" [0, 2] default 1 (multiplies the audio), id 20
//    "Mode" [0, 2] stepped, texts "A", "B", "C";
//  - process: out[c] = in[c] * Gain (32- and 64-bit), mono or stereo, any channel count;
//    after a value event for Mode it answers with gesture begin, value (Mode * 10 on
//    param 10), gesture end in the output list, so a test can check their order;
//  - state: the text "g=<gain>;m=<mode>", written in 4-byte chunks;
//  - init registers a 33 ms timer when the host offers timer support; destroy
//    unregisters it; on_main_thread calls request_flush, rescan(VALUES),
//    clear(20, ALL), request_resize(300, 200), request_show, closed(true);
//  - the unlisted id 99 reads the number of timer ticks seen;
//  - latency 7; get_extension answers only the draft configurable-ports id;
//  - for the renderer's failure tests, read at activation: CLHOST_STUB_FAIL_AT=N makes
//    every process call from frame N on answer CLAP_PROCESS_ERROR, and
//    CLHOST_STUB_SLEEP_US=N sleeps N microseconds in every process call.
#include "plugin/clap12.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Implements a small gain effect as plain CLAP function tables: the exported entry gives out the
// factory, the factory allocates one Stub per instance, and pl_ext returns constant tables for the
// extensions. Callbacks that need state reach it through plugin_data, so instances share nothing
// that changes. Parameter events take the same path, apply_events, whether they arrive with a
// process call or a flush, while loading a state sets the same two values directly. The host
// record passed at creation is kept as a pointer and must outlive the instance, since pl_destroy
// still calls into it.
struct Stub {
    // The host holds the address of this member, so a Stub stays where it was allocated until
    // pl_destroy deletes it.
    clap_plugin_t clap;
    const clap_host_t* host;
    double gain = 1.0, mode = 0.0;
    // Channel count reported for the input port, 1 or 2. cap_apply sets it and ap_get reads it;
    // pl_process goes by the buffers it is handed instead.
    uint32_t in_ch = 2;
    // The invalid id stands for "no timer": pl_destroy then has nothing to unregister.
    clap_id timer = CLAP_INVALID_ID;
    int ticks = 0;
    // fail_at is a frame position counted from the last activation, and -1 turns the failure off.
    // frames is the running count it is compared with.
    long long fail_at = -1, frames = 0;
    long sleep_us = 0;
};

Stub* S(const clap_plugin_t* p) { return static_cast<Stub*>(p->plugin_data); }

// Gives null when the host doesn't offer the extension, so callers test the result before use. T
// has to be the type that belongs to id, because the cast checks nothing.
template <class T>
const T* host_ext(const Stub* s, const char* id) {
    return static_cast<const T*>(s->host->get_extension(s->host, id));
}

const char* FEATURES[] = {"audio-effect", nullptr};
const clap_plugin_descriptor_t DESC = {
    CLAP_VERSION_INIT, "org.k70.test.stub", "clhost stub", "k70", "", "", "", "0.1", "", FEATURES};

// The timer is registered here and not in fac_create, because CLAP forbids calls into the host
// before init. Init succeeds with or without timer support.
bool CLAP_ABI pl_init(const clap_plugin_t* p) {
    Stub* s = S(p);
    if (auto t = host_ext<clap_host_timer_support_t>(s, CLAP_EXT_TIMER_SUPPORT))
        t->register_timer(s->host, 33, &s->timer);
    return true;
}
// The timer goes before the delete, otherwise a later tick would reach freed memory. The plug-in
// struct lies inside the Stub, so p is dead once this returns.
void CLAP_ABI pl_destroy(const clap_plugin_t* p) {
    Stub* s = S(p);
    if (auto t = host_ext<clap_host_timer_support_t>(s, CLAP_EXT_TIMER_SUPPORT))
        if (s->timer != CLAP_INVALID_ID) t->unregister_timer(s->host, s->timer);
    delete s;
}
// The environment is read on each activation, so a test can change it between two of them.
// Resetting the frame count makes CLHOST_STUB_FAIL_AT count from here.
bool CLAP_ABI pl_activate(const clap_plugin_t* p, double, uint32_t, uint32_t) {
    Stub* s = S(p);
    const char* fail = std::getenv("CLHOST_STUB_FAIL_AT");
    const char* sleep = std::getenv("CLHOST_STUB_SLEEP_US");
    s->fail_at = fail ? std::atoll(fail) : -1;
    s->sleep_us = sleep ? std::atol(sleep) : 0;
    s->frames = 0;
    return true;
}
void CLAP_ABI pl_deactivate(const clap_plugin_t*) {}
bool CLAP_ABI pl_start(const clap_plugin_t*) { return true; }
void CLAP_ABI pl_stop(const clap_plugin_t*) {}
void CLAP_ABI pl_reset(const clap_plugin_t*) {}

void push_gesture(const clap_output_events_t* out, uint16_t type, clap_id id) {
    clap_event_param_gesture_t g{};
    // The header fields go in the order size, time, space, type, flags.
    g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    g.param_id = id;
    // The result is not looked at: when the list is full this event is dropped and the caller goes
    // on to its next push.
    out->try_push(out, &g.header);
}

// Event times play no part in the gain: the whole list is applied before any audio, so a Gain
// event at frame 5 also holds for frames 0 to 4, and the last of several wins.
void apply_events(Stub* s, const clap_input_events_t* in, const clap_output_events_t* out) {
    if (!in) return;
    for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        // A type number has a meaning only within its event space, so both are checked before the
        // cast to a parameter event below.
        if (h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
        if (v->param_id == 10) s->gain = v->value;
        if (v->param_id == 20) {
            s->mode = v->value;
            // Without an output list the new mode is still stored; only the answer is left out.
            if (!out) continue;
            push_gesture(out, CLAP_EVENT_PARAM_GESTURE_BEGIN, 10);
            clap_event_param_value_t e{};
            e.header = {sizeof e, h->time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = 10;
            // In CLAP, -1 in these fields means the value is not tied to a note, port, channel or
            // key.
            e.note_id = e.port_index = e.channel = e.key = -1;
            // Mode 2 gives 20, well outside the listed Gain range, so a test can tell this answer
            // from an echo of its own event. The stub's own gain stays as it was.
            e.value = s->mode * 10;
            out->try_push(out, &e.header);
            push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, 10);
        }
    }
}

clap_process_status CLAP_ABI pl_process(const clap_plugin_t* p, const clap_process_t* pr) {
    Stub* s = S(p);
    // Runs ahead of the port check, so a call without audio ports still changes the parameters
    // before it answers with an error.
    apply_events(s, pr->in_events, pr->out_events);
    if (pr->audio_inputs_count < 1 || pr->audio_outputs_count < 1) return CLAP_PROCESS_ERROR;
    if (s->sleep_us > 0) usleep(useconds_t(s->sleep_us));
    s->frames += pr->frames_count;
    // The current block is already counted. With a limit of 100 and blocks of 64, the first ends
    // at 64 and passes, the second ends at 128 and fails; a block ending exactly on the limit
    // passes.
    if (s->fail_at >= 0 && s->frames > s->fail_at) return CLAP_PROCESS_ERROR;
    const clap_audio_buffer_t& in = pr->audio_inputs[0];
    clap_audio_buffer_t& out = pr->audio_outputs[0];
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        // An output without an input of the same number takes input channel 0, which is how a mono
        // input reaches both sides of a stereo output.
        uint32_t ic = c < in.channel_count ? c : 0;
        for (uint32_t f = 0; f < pr->frames_count; ++f) {
            // Input and output must have the same width. The product is formed in double and
            // rounded once for 32-bit output.
            if (out.data32 && in.data32) out.data32[c][f] = float(in.data32[ic][f] * s->gain);
            else if (out.data64 && in.data64) out.data64[c][f] = in.data64[ic][f] * s->gain;
        }
    }
    return CLAP_PROCESS_CONTINUE;
}

void CLAP_ABI pl_main(const clap_plugin_t* p) {
    Stub* s = S(p);
    // The order of the calls in this function matters: the host-side test compares its record with
    // a fixed sequence. Each group is left out when the host withholds that extension.
    if (auto h = host_ext<clap_host_params_t>(s, CLAP_EXT_PARAMS)) {
        h->request_flush(s->host);
        h->rescan(s->host, CLAP_PARAM_RESCAN_VALUES);
        h->clear(s->host, 20, CLAP_PARAM_CLEAR_ALL);
    }
    if (auto g = host_ext<clap_host_gui_t>(s, CLAP_EXT_GUI)) {
        g->request_resize(s->host, 300, 200);
        g->request_show(s->host);
        g->closed(s->host, true);
    }
}

uint32_t CLAP_ABI par_count(const clap_plugin_t*) { return 2; }
bool CLAP_ABI par_info(const clap_plugin_t*, uint32_t i, clap_param_info_t* o) {
    if (i > 1) return false;
    // Clearing first leaves the fields not set below, such as the cookie, at zero.
    std::memset(o, 0, sizeof *o);
    o->id = i == 0 ? 10 : 20;
    o->flags = CLAP_PARAM_IS_AUTOMATABLE | (i == 1 ? CLAP_PARAM_IS_STEPPED : 0);
    std::snprintf(o->name, sizeof o->name, "%s", i == 0 ? "Gain" : "Mode");
    std::snprintf(o->module, sizeof o->module, "stub");
    o->min_value = 0;
    o->max_value = 2;
    o->default_value = i == 0 ? 1 : 0;
    return true;
}
bool CLAP_ABI par_value(const clap_plugin_t* p, clap_id id, double* v) {
    if (id == 10) *v = S(p)->gain;
    else if (id == 20) *v = S(p)->mode;
    else if (id == 99) *v = S(p)->ticks;   // unlisted: timer ticks seen, for the tests
    else return false;
    return true;
}
bool CLAP_ABI par_v2t(const clap_plugin_t*, clap_id id, double v, char* buf, uint32_t size) {
    // snprintf cuts the text to size and still ends it: 1.5 in a 4-byte buffer becomes "1.5"
    // instead of "1.50 x".
    if (id == 10) std::snprintf(buf, size, "%.2f x", v);
    else if (id == 20) std::snprintf(buf, size, "%s", v < 0.5 ? "A" : v < 1.5 ? "B" : "C");
    else return false;
    return true;
}
bool CLAP_ABI par_t2v(const clap_plugin_t*, clap_id id, const char* t, double* v) {
    // Only a single letter counts as a choice, so "C" gives 2. Longer text goes on to the number
    // branch, where "1" gives 1.
    if (id == 20 && t[0] >= 'A' && t[0] <= 'C' && !t[1]) *v = t[0] - 'A';
    else if (id == 10 || id == 20) *v = std::strtod(t, nullptr);
    else return false;
    return true;
}
void CLAP_ABI par_flush(const clap_plugin_t* p, const clap_input_events_t* in,
                        const clap_output_events_t* out) {
    // A flush answers a Mode event with the same three output events as a process call.
    apply_events(S(p), in, out);
}
const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

bool CLAP_ABI st_save(const clap_plugin_t* p, const clap_ostream_t* os) {
    char buf[128];
    // 17 significant digits bring any double back exactly, and %g drops trailing zeros, so 0.5 is
    // still written as 0.5.
    int n = std::snprintf(buf, sizeof buf, "g=%.17g;m=%.17g", S(p)->gain, S(p)->mode);
    for (int done = 0; done < n;) {
        // At most 4 bytes are offered, and done moves on by what was accepted. Nine characters go
        // out as 4, 4 and 1, and a short write is continued from where it stopped.
        int64_t w = os->write(os, buf + done, std::min(4, n - done));
        // Zero counts as a failure as well, because a stream that accepts nothing would keep this
        // loop going forever.
        if (w <= 0) return false;
        done += int(w);
    }
    return true;
}
bool CLAP_ABI st_load(const clap_plugin_t* p, const clap_istream_t* is) {
    std::string t;
    char buf[8];
    for (;;) {
        // The text may come in pieces of any size, so it is gathered until a read returns 0, the
        // end of the stream, and parsed only then.
        int64_t r = is->read(is, buf, sizeof buf);
        if (r < 0) return false;
        if (r == 0) break;
        t.append(buf, size_t(r));
    }
    double g, m;
    // Both numbers are read into locals first, so a state with a part missing is refused and
    // leaves gain and mode unchanged.
    if (std::sscanf(t.c_str(), "g=%lf;m=%lf", &g, &m) != 2) return false;
    S(p)->gain = g;
    S(p)->mode = m;
    return true;
}
const clap_plugin_state_t EXT_STATE = {st_save, st_load};

uint32_t CLAP_ABI ap_count(const clap_plugin_t*, bool) { return 1; }
bool CLAP_ABI ap_get(const clap_plugin_t* p, uint32_t i, bool is_in, clap_audio_port_info_t* o) {
    if (i != 0) return false;
    std::memset(o, 0, sizeof *o);
    o->id = 0;
    std::snprintf(o->name, sizeof o->name, is_in ? "In" : "Out");
    o->flags = CLAP_AUDIO_PORT_IS_MAIN;
    // Only the input side follows cap_apply; the output is stereo at all times.
    o->channel_count = is_in ? S(p)->in_ch : 2;
    o->port_type = o->channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    o->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};

// One bad entry refuses the whole list. A mono input request paired with any output request
// therefore fails.
bool ok_req(const clap_audio_port_configuration_request_t* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!r[i].is_input || r[i].port_index != 0 || r[i].channel_count < 1 || r[i].channel_count > 2)
            return false;
    return true;
}
bool CLAP_ABI cap_can(const clap_plugin_t*, const clap_audio_port_configuration_request_t* r, uint32_t n) {
    return ok_req(r, n);
}
bool CLAP_ABI cap_apply(const clap_plugin_t* p, const clap_audio_port_configuration_request_t* r,
                        uint32_t n) {
    // Checked in full before the first change, so a refused list leaves the input channel count as
    // it was.
    if (!ok_req(r, n)) return false;
    for (uint32_t i = 0; i < n; ++i) S(p)->in_ch = r[i].channel_count;
    return true;
}
const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};

// A reported figure only: pl_process doesn't delay the audio.
uint32_t CLAP_ABI lat_get(const clap_plugin_t*) { return 7; }
const clap_plugin_latency_t EXT_LATENCY = {lat_get};

void CLAP_ABI on_timer(const clap_plugin_t* p, clap_id id) {
    // A tick that carries another timer's id is not counted.
    if (id == S(p)->timer) ++S(p)->ticks;
}
const clap_plugin_timer_support_t EXT_TIMER = {on_timer};

const void* CLAP_ABI pl_ext(const clap_plugin_t*, const char* id) {
    // Ids are compared by content, since the host passes its own copy of each string. The tables
    // returned are constants that last as long as the library is loaded.
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
    return nullptr;
}

const clap_plugin_t* CLAP_ABI fac_create(const clap_plugin_factory_t*, const clap_host_t* host,
                                         const char* id) {
    if (std::strcmp(id, DESC.id)) return nullptr;
    Stub* s = new Stub;
    s->host = host;
    // Filled by position: descriptor, plugin_data, then the callbacks in the order CLAP declares
    // them. The second entry is what S() casts back.
    s->clap = {&DESC,    s,       pl_init,  pl_destroy, pl_activate, pl_deactivate,
               pl_start, pl_stop, pl_reset, pl_process, pl_ext,      pl_main};
    return &s->clap;
}
uint32_t CLAP_ABI fac_count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* CLAP_ABI fac_desc(const clap_plugin_factory_t*, uint32_t i) {
    return i == 0 ? &DESC : nullptr;
}
const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, fac_create};

bool CLAP_ABI entry_init(const char*) { return true; }
void CLAP_ABI entry_deinit() {}
const void* CLAP_ABI entry_factory(const char* id) {
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) ? nullptr : &FACTORY;
}

}   // namespace

// Hosts look this symbol up by name. It stands outside the unnamed namespace, with extern "C", so
// that the name is exported and not mangled.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entry_init, entry_deinit,
                                                               entry_factory};
