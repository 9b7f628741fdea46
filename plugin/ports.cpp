// One main input and one main output port, stereo unless the host configures mono,
// 32- or 64-bit.
#include <cstdio>
#include <cstring>

#include "plugin/extensions.h"

namespace {

uint32_t ap_count(const clap_plugin_t*, bool) { return 1; }

bool ap_get(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (index != 0 || !info) return false;
    Plugin& p = *self(plugin);
    std::memset(info, 0, sizeof(*info));
    const int32_t ch = is_input ? p.inChannels.load() : p.outChannels.load();
    info->id = 0;
    std::snprintf(info->name, sizeof(info->name), "%s", is_input ? "Input" : "Output");
    // A 64-bit host may hand over its double buffers as they are; the audio path converts
    // them to and from its single-precision scratch buffers. Not "preferred": between the
    // ports and the cores the samples are single precision, so doubles gain nothing.
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
    info->channel_count = uint32_t(ch);
    info->port_type = ch == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

bool acceptable(const clap_audio_port_configuration_request_t& r) {
    if (r.port_index != 0) return false;
    if (r.channel_count != 1 && r.channel_count != 2) return false;
    if (!r.port_type) return true;
    return std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO) == 0;
}

bool cap_can(const clap_plugin_t*, const clap_audio_port_configuration_request_t* req, uint32_t count) {
    if (count && !req) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!acceptable(req[i])) return false;
    return true;
}

bool cap_apply(const clap_plugin_t* plugin, const clap_audio_port_configuration_request_t* req,
               uint32_t count) {
    if (!cap_can(plugin, req, count)) return false;
    Plugin& p = *self(plugin);
    for (uint32_t i = 0; i < count; ++i)
        (req[i].is_input ? p.inChannels : p.outChannels).exchange(int32_t(req[i].channel_count));
    return true;
}

}   // namespace

const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};
const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};
