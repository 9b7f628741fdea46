// Building input event lists from ParamEvent records and capturing output events.
#include "events.h"

#include <cstring>

namespace clh {

namespace {

// A value or modulation event aimed at one parameter, for every note, port, channel and key.
template <class E>
void aim(E& e, const ParamEvent& p) {
    e.param_id = p.id;
    e.cookie = p.cookie;
    // The caller zeroed the record, and 0 would name note 0, port 0, channel 0 and key 0; -1 is
    // CLAP's wildcard.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
}

uint32_t CLAP_ABI in_size(const clap_input_events_t* l) {
    return static_cast<uint32_t>(static_cast<const InputList*>(l->ctx)->events.size());
}

// The pointer leads into the vector's own storage, so it holds only until `events` is changed. An
// index past the end gives null.
const clap_event_header_t* CLAP_ABI in_get(const clap_input_events_t* l, uint32_t i) {
    const InputList* in = static_cast<const InputList*>(l->ctx);
    return i < in->events.size() ? &in->events[i].header : nullptr;
}

bool CLAP_ABI out_push(const clap_output_events_t* l, const clap_event_header_t* h) {
    OutputList* o = static_cast<OutputList*>(l->ctx);
    if (!h) return false;
    // Counts what the sink already holds: with capacity 2 the third push is refused, with 0 the
    // first. A null header, rejected above, does not add to `refused`.
    if (o->capacity >= 0 && o->events->size() >= static_cast<size_t>(o->capacity)) {
        ++o->refused;
        return false;
    }
    OutEvent e;
    e.type = h->type;
    e.space_id = h->space_id;
    e.size = h->size;
    e.time = h->time;
    e.flags = h->flags;
    // Type numbers have meaning only within their event space, and the size must cover the whole
    // record before the cast may read past the header.
    if (h->space_id == CLAP_CORE_EVENT_SPACE_ID) {
        if (h->type == CLAP_EVENT_PARAM_VALUE && h->size >= sizeof(clap_event_param_value_t)) {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
            e.id = v->param_id;
            e.cookie = v->cookie;
            e.note_id = v->note_id;
            e.port_index = v->port_index;
            e.channel = v->channel;
            e.key = v->key;
            e.value = v->value;
        } else if ((h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                   h->size >= sizeof(clap_event_param_gesture_t)) {
            e.id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
        }
    }
    o->events->push_back(e);
    return true;
}

}   // namespace

// Keeps the caller's order without sorting. `l` must stay at its address afterwards, because
// `list.ctx` points back at it.
void make_input_list(InputList& l, const std::vector<ParamEvent>& evs) {
    l.events.clear();
    l.events.reserve(evs.size());
    for (const ParamEvent& p : evs) {
        EventStore s;
        std::memset(&s, 0, sizeof s);
        s.header.time = p.time;
        s.header.space_id = p.space_id;
        s.header.type = p.type;
        s.header.flags = 0;
        if (p.type == CLAP_EVENT_PARAM_GESTURE_BEGIN || p.type == CLAP_EVENT_PARAM_GESTURE_END) {
            // The size is that of the record actually filled in, not of the larger union.
            s.gesture.header.size = sizeof(clap_event_param_gesture_t);
            s.gesture.param_id = p.id;
        } else if (p.type == CLAP_EVENT_PARAM_MOD) {
            s.mod.header.size = sizeof(clap_event_param_mod_t);
            aim(s.mod, p);
            s.mod.amount = p.value;
        } else {
            // Every remaining type, unknown ones included, is sent in the value layout.
            s.value.header.size = sizeof(clap_event_param_value_t);
            aim(s.value, p);
            s.value.value = p.value;
        }
        l.events.push_back(s);
    }
    l.list.ctx = &l;
    l.list.size = in_size;
    l.list.get = in_get;
}

// The sink is borrowed and not emptied, so events already in it count towards `capacity`.
void make_output_list(OutputList& l, std::vector<OutEvent>* sink, int capacity) {
    l.events = sink;
    l.capacity = capacity;
    l.refused = 0;
    l.list.ctx = &l;
    l.list.try_push = out_push;
}

}   // namespace clh
