/*
 * Carries parameter values between the host and the editor. Host events are clamped and stored
 * straight into the atomics of p.param; editor changes are stored there too, but also queued, and
 * emit_gui later turns the queue into output events. Pushes hold queueMutex, while the drain pops
 * without it. p.dragParam remembers the parameter with an open gesture, which decides whether a
 * value needs its own begin and end. The extension functions serve the table, values and texts,
 * and par_flush runs both directions, host events first.
 */
#include "plugin/params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/host_notify.h"
#include "plugin/param_event.h"
#include "plugin/param_text.h"

void apply_events(Plugin& p, const clap_input_events_t* in) {
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        // The type is checked before the cast below, which is valid only for a parameter value
        // event.
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        auto ev = reinterpret_cast<const clap_event_param_value_t*>(h);
        // Ids are unsigned, so this one test also drops CLAP_INVALID_ID before the id becomes an
        // array index.
        if (ev->param_id >= k70::N_PARAMS) continue;
        // A value that is not a number has no place on any knob: ignore it.
        if (!std::isfinite(ev->value)) continue;
        p.param[ev->param_id].store(clampParam(int(ev->param_id), ev->value));
        p.dirty.store(true);
    }
}

void emit_gui(Plugin& p, const clap_output_events_t* out) {
    // This may run on the audio thread: it takes no lock and never waits. The editor
    // only appends to the ring; what it appends while this drains goes out now or with
    // the next block or flush.
    Plugin::GuiEv e;
    while (p.queue.pop(e)) {
        if (!out) continue;   // no list to report to: the events are discarded
        if (e.kind == Plugin::GUI_VALUE) {
            const clap_event_param_value_t ev = paramValueEvent(clap_id(e.param), e.value);
            out->try_push(out, &ev.header);
        } else {
            // Gesture events have no value field, so the 0.0 queued with them goes nowhere.
            clap_event_param_gesture_t ev{};
            ev.header.size = sizeof(ev);
            ev.header.time = 0;
            ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            ev.header.type =
                e.kind == Plugin::GUI_BEGIN ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            ev.header.flags = 0;
            ev.param_id = clap_id(e.param);
            out->try_push(out, &ev.header);
        }
    }
}

void editorSetParam(Plugin& p, int id, double value) {
    if (id < 0 || id >= k70::N_PARAMS || !std::isfinite(value)) return;
    value = clampParam(id, value);
    // Compared after clamping: with Volume at 10, a drag on to 12 clamps to 10 again and queues
    // nothing.
    if (value == p.param[id].load()) return;
    p.param[id].store(value);
    p.dirty.store(true);
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        // Inside this parameter's own drag the begin is already queued. A lone change brings its
        // own begin and end, pushed under one lock so no other push lands between them.
        if (p.dragParam == id) {
            p.queue.push({id, value, Plugin::GUI_VALUE});
        } else {
            p.queue.push({id, 0.0, Plugin::GUI_BEGIN});
            p.queue.push({id, value, Plugin::GUI_VALUE});
            p.queue.push({id, 0.0, Plugin::GUI_END});
        }
    }
    // Called with queueMutex released: it is not recursive, so a call leading back into the editor
    // functions would otherwise lock it twice.
    requestFlush(p);
    markStateDirty(p);
}

void editorGesture(Plugin& p, int id, bool begin) {
    if (unsigned(id) >= unsigned(k70::N_PARAMS)) return;
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        if (begin) {
            // Only one gesture is open at a time: a begin for 2 while 1 is open queues end 1, then
            // begin 2. A late end for 1 then fails the test below and is ignored.
            if (p.dragParam >= 0) p.queue.push({p.dragParam, 0.0, Plugin::GUI_END});
            p.dragParam = id;
            p.queue.push({id, 0.0, Plugin::GUI_BEGIN});
        } else {
            if (p.dragParam != id) return;
            p.dragParam = -1;
            p.queue.push({id, 0.0, Plugin::GUI_END});
        }
    }
    requestFlush(p);
}

// Copies the id and unlocks first, because editorGesture takes the same mutex. If the gesture
// ended in between, editorGesture finds another dragParam and queues no second end.
void editorEndOpenGesture(Plugin& p) {
    int open;
    {
        std::lock_guard<std::mutex> lock(p.queueMutex);
        open = p.dragParam;
    }
    if (open >= 0 && open < k70::N_PARAMS) editorGesture(p, open, false);
}

namespace {

uint32_t par_count(const clap_plugin_t*) { return k70::N_PARAMS; }

bool par_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index >= k70::N_PARAMS || !info) return false;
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
    if (id >= k70::N_PARAMS || !out) return false;
    *out = self(plugin)->param[id].load();
    return true;
}

bool par_v2t(const clap_plugin_t*, clap_id id, double value, char* buf, uint32_t size) {
    return id < k70::N_PARAMS && paramToText(int(id), value, buf, size);
}

// A typed text may give a value outside the range; clamping happens when it comes back as an event
// through apply_events.
bool par_t2v(const clap_plugin_t*, clap_id id, const char* text, double* out) {
    return id < k70::N_PARAMS && out && paramFromText(int(id), text, *out);
}

void par_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) {
    Plugin& p = *self(plugin);
    apply_events(p, in);
    emit_gui(p, out);
}

}   // namespace

const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
