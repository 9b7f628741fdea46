#include "plugin/params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const N_INP[] = {"HIGH", "LOW (-12 dB)"};
const char* const N_TAP[] = {"Log 15 %", "Log 10 %", "Linear"};
const char* const N_ONOFF[] = {"Off", "On"};
namespace fwin {
const char* const N_REF[] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
}

}   // namespace

const ParamDef PD[N_PARAMS] = {
    {"Input jack", 0, 1, 0, N_INP, 2},
    {"Volume", 0, 10, 5, nullptr, 0},
    {"Treble", 0, 10, 5, nullptr, 0},
    {"Middle", 0, 10, 5, nullptr, 0},
    {"Bass", 0, 10, 5, nullptr, 0},
    {"EQ 60 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 150 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 320 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 640 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 1250 Hz", -5, 5, 0, nullptr, 0},
    {"Pot taper (volume, tone)", 0, 2, 0, N_TAP, 3},
    {"Power amp (MA board, clipping at 42 V)", 0, 1, 0, N_ONOFF, 2},
    {"Instrument level (mV peak)", 1, 5000, 100, nullptr, 0},
    {"Speaker (15\" DK290, Vantor-size vented box)", 0, 1, 0, N_ONOFF, 2},
    {"Output level (dB)", -36, 24, 0, nullptr, 0},
    {"Input reference", 0, 1, 0, fwin::N_REF, 2},
};

double clampParam(int id, double v) {
    const ParamDef& d = PD[id];
    return v < d.min ? d.min : (v > d.max ? d.max : v);
}

void requestFlush(const Plugin& p) {
    if (!p.host || !p.host->get_extension) return;
    auto hp = static_cast<const clap_host_params_t*>(p.host->get_extension(p.host, CLAP_EXT_PARAMS));
    if (hp && hp->request_flush) hp->request_flush(p.host);
}

void apply_events(Plugin& p, const clap_input_events_t* in) {
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        auto ev = reinterpret_cast<const clap_event_param_value_t*>(h);
        if (ev->param_id >= N_PARAMS) continue;
        // A value that is not a number has no place on any knob: ignore it.
        if (!std::isfinite(ev->value)) continue;
        p.param[ev->param_id].store(clampParam(int(ev->param_id), ev->value));
        p.dirty.store(true);
    }
}

void emit_gui(Plugin& p, const clap_output_events_t* out) {
    // This runs on the audio thread: never wait for the editor. If it holds the queue
    // right now, what it queued goes out with the next block or flush.
    std::unique_lock<std::mutex> lock(p.queueMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (!out) {
        p.queue.clear();
        return;
    }
    while (!p.queue.empty()) {
        const Plugin::GuiEv e = p.queue.front();
        p.queue.pop_front();
        if (e.kind == 0) {
            clap_event_param_value_t ev{};
            ev.header.size = sizeof(ev);
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = CLAP_EVENT_PARAM_VALUE;
            ev.header.flags = 0;
            ev.param_id = clap_id(e.param);
            ev.cookie = nullptr;
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            out->try_push(out, &ev.header);
        } else {
            clap_event_param_gesture_t ev{};
            ev.header.size = sizeof(ev);
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type = e.kind == 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            ev.header.flags = 0;
            ev.param_id = clap_id(e.param);
            out->try_push(out, &ev.header);
        }
    }
}

void editorSetParam(Plugin& p, int id, double value) {
    if (id < 0 || id >= N_PARAMS || !std::isfinite(value)) return;
    value = clampParam(id, value);
    if (value == p.param[id].load()) return;
    p.param[id].store(value);
    p.dirty.store(true);
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        if (p.dragParam == id) {
            p.queue.push_back({id, value, 0});
        } else {
            p.queue.push_back({id, 0.0, 1});
            p.queue.push_back({id, value, 0});
            p.queue.push_back({id, 0.0, 2});
        }
    }
    requestFlush(p);
}

void editorGesture(Plugin& p, int id, bool begin) {
    if (unsigned(id) > 15u) return;
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        if (begin) {
            if (p.dragParam >= 0) p.queue.push_back({p.dragParam, 0.0, 2});
            p.dragParam = id;
            p.queue.push_back({id, 0.0, 1});
        } else {
            if (p.dragParam != id) return;
            p.dragParam = -1;
            p.queue.push_back({id, 0.0, 2});
        }
    }
    requestFlush(p);
}

void editorEndOpenGesture(Plugin& p) {
    int open;
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        open = p.dragParam;
    }
    if (open >= 0 && open < N_PARAMS) editorGesture(p, open, false);
}

namespace {

uint32_t par_count(const clap_plugin_t*) { return N_PARAMS; }

bool par_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index >= N_PARAMS || !info) return false;
    std::memset(info, 0, sizeof(*info));
    const ParamDef& d = PD[index];
    info->id = index;
    info->flags = d.choices ? (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM)
                            : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof(info->name), "%s", d.name);
    std::snprintf(info->module, sizeof(info->module), "%s", "Corvane K70-II");
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

bool par_value(const clap_plugin_t* plugin, clap_id id, double* out) {
    if (id >= N_PARAMS || !out) return false;
    *out = self(plugin)->param[id].load();
    return true;
}

bool par_v2t(const clap_plugin_t*, clap_id id, double value, char* buf, uint32_t size) {
    if (id >= N_PARAMS || !buf || size == 0) return false;
    const ParamDef& d = PD[id];
    if (d.choices) {
        const double r = std::round(value);   // halves away from zero
        int i = 0;
        if (r >= d.nChoices) i = d.nChoices - 1;
        else if (r > 0) i = int(r);
        std::snprintf(buf, size, "%s", d.choices[i]);
    } else if (id == 14) {
        std::snprintf(buf, size, "%+.1f dB", value);
    } else if (id == 12) {
        const double r =
            value > 1e-6 ? value / 1000.0 / 1.4142135623730951 / 0.7745966692 : 9.128709292241653e-10;
        std::snprintf(buf, size, "%.0f mV (%+.1f dBu)", value, 20.0 * std::log10(r));
    } else if (id >= 5 && id <= 9) {
        std::snprintf(buf, size, "%+.1f", value);
    } else {
        std::snprintf(buf, size, "%.1f", value);
    }
    return true;
}

bool par_t2v(const clap_plugin_t*, clap_id id, const char* text, double* out) {
    if (id >= N_PARAMS || !text || !out) return false;
    const ParamDef& d = PD[id];
    if (d.choices) {
        for (int i = 0; i < d.nChoices; ++i) {
            if (std::strncmp(text, d.choices[i], std::strlen(d.choices[i])) == 0) {
                *out = i;
                return true;
            }
        }
    }
    const double v = std::strtod(text, nullptr);
    // "nan" or "inf" read as numbers but are no value a parameter can take.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

void par_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) {
    Plugin& p = *self(plugin);
    apply_events(p, in);
    emit_gui(p, out);
}

}   // namespace

const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
