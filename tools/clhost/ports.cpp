// Audio ports ("clap.audio-ports") and port configuration requests
// ("clap.configurable-audio-ports/1", or its ".draft1" id on older plug-ins).
#include "clhost/clhost.h"

#include <cstring>

namespace clh {

// Lists the plug-in's audio ports as copies and passes port configuration requests on to it.
// Listing needs the audio_ports extension and requests need config_ports; without them the answers
// are 0, an empty list or false. can_apply_ports asks and apply_ports carries out, and both send
// the same converted array.
uint32_t audio_port_count(const Instance& in, bool is_input) {
    return in.audio_ports ? in.audio_ports->count(in.plugin, is_input) : 0;
}

bool audio_port_info(const Instance& in, uint32_t index, bool is_input, PortInfo* out) {
    if (!in.audio_ports) return false;
    clap_audio_port_info_t i{};
    if (!in.audio_ports->get(in.plugin, index, is_input, &i)) return false;
    if (out) {
        out->id = i.id;
        out->name.assign(i.name, strnlen(i.name, sizeof i.name));
        out->flags = i.flags;
        out->channel_count = i.channel_count;
        // Keeps a null port type apart from an empty one, since port_type is "" for both.
        out->port_type_null = i.port_type == nullptr;
        out->port_type = i.port_type ? i.port_type : "";
        out->in_place_pair = i.in_place_pair;
    }
    return true;
}

std::vector<PortInfo> audio_ports(const Instance& in, bool is_input) {
    std::vector<PortInfo> v;
    uint32_t n = audio_port_count(in, is_input);
    for (uint32_t i = 0; i < n; ++i) {
        PortInfo p;
        // Ports the plug-in gives no info for are skipped, so the list can be shorter than the
        // count.
        if (audio_port_info(in, i, is_input, &p)) v.push_back(p);
    }
    return v;
}

namespace {

std::vector<clap_audio_port_configuration_request_t> to_clap(const std::vector<PortRequest>& r) {
    std::vector<clap_audio_port_configuration_request_t> v;
    for (const PortRequest& q : r) {
        clap_audio_port_configuration_request_t c{};
        c.is_input = q.is_input;
        c.port_index = q.port_index;
        c.channel_count = q.channel_count;
        // Copies the pointer and not the text, so the caller's string must live until the plug-in
        // call is over.
        c.port_type = q.port_type;
        c.port_details = nullptr;
        v.push_back(c);
    }
    return v;
}

}   // namespace

bool can_apply_ports(const Instance& in, const std::vector<PortRequest>& reqs) {
    if (!in.config_ports) return false;
    auto v = to_clap(reqs);
    return in.config_ports->can_apply_configuration(in.plugin, v.data(), static_cast<uint32_t>(v.size()));
}

bool apply_ports(const Instance& in, const std::vector<PortRequest>& reqs) {
    if (!in.config_ports) return false;
    auto v = to_clap(reqs);
    // The array is a local, valid for the plug-in only during this call.
    return in.config_ports->apply_configuration(in.plugin, v.data(), static_cast<uint32_t>(v.size()));
}

}   // namespace clh
