// The CLAP ABI as this plug-in speaks it: version 1.2.2.
//
// The build points the include path at a CLAP 1.2 header set when one is available
// and otherwise at Debian's dpf-source copy of the CLAP 1.1 headers. Everything the
// plug-in (and the project's host code) uses from 1.2 that 1.1 lacks is declared
// here, with the same names, values and layout as the 1.2 headers, so the code reads
// the same with either set.
#pragma once

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/host.h>
#include <clap/events.h>
#include <clap/stream.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>

// The version this plug-in declares in its entry and descriptor.
#define K70_CLAP_VERSION_INIT \
    { 1, 2, 2 }

// The host's log ("clap.log"): part of CLAP since 1.0, but missing from Debian's copy.
#if __has_include(<clap/ext/log.h>)
#include <clap/ext/log.h>
#else
#ifdef __cplusplus
extern "C" {
#endif

static const char CLAP_EXT_LOG[] = "clap.log";

enum {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    // [thread-safe]
    void(CLAP_ABI* log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
} clap_host_log_t;

#ifdef __cplusplus
}
#endif
#endif

#if __has_include(<clap/ext/configurable-audio-ports.h>)
#include <clap/ext/configurable-audio-ports.h>
#define K70_CLAP_12_HEADERS 1
#else
#define K70_CLAP_12_HEADERS 0

#ifdef __cplusplus
extern "C" {
#endif

// 1.2: a parameter whose values are an enumeration of named choices.
enum { CLAP_PARAM_IS_ENUM = 1 << 16 };

// 1.2: configurable audio ports, the host asks for a channel layout per port.
static const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
static const char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";

typedef struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
    bool(CLAP_ABI* can_apply_configuration)(const clap_plugin_t* plugin,
                                            const struct clap_audio_port_configuration_request* requests,
                                            uint32_t request_count);
    bool(CLAP_ABI* apply_configuration)(const clap_plugin_t* plugin,
                                        const struct clap_audio_port_configuration_request* requests,
                                        uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

#ifdef __cplusplus
}
#endif
#endif
