// Internal: the CLAP input and output event lists the host hands to process and flush.
#pragma once

#include "clhost/clhost.h"

namespace clh {

// One input event in the storage of an input list (the largest record it may be).
union EventStore {
    clap_event_header_t header;
    clap_event_param_value_t value;
    clap_event_param_mod_t mod;
    clap_event_param_gesture_t gesture;
};

// An input list over a vector of events; `list.ctx` points at this record.
struct InputList {
    std::vector<EventStore> events;
    clap_input_events_t list{};
};
void make_input_list(InputList& l, const std::vector<ParamEvent>& evs);

// An output list that captures pushed events into `events`; refuses after `capacity`
// events when capacity >= 0.
struct OutputList {
    std::vector<OutEvent>* events = nullptr;
    int capacity = -1;
    uint32_t refused = 0;
    clap_output_events_t list{};
};
void make_output_list(OutputList& l, std::vector<OutEvent>* sink, int capacity);

}   // namespace clh
