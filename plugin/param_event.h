// A parameter value event as every part of the project sends one: for the parameter
// itself (no note, port, channel or key), at frame `time` of its block.
#pragma once

#include <cstdint>

#include "plugin/clap12.h"

inline clap_event_param_value_t paramValueEvent(clap_id id, double value, uint32_t time = 0) {
    clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}
