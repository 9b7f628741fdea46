// The CLAP plug-in as both halves of the LV2 edition reach it: through its own entry
// and factory, like any CLAP host.
#pragma once

#include <cstdint>

#include "plugin/clap12.h"

namespace k70lv2 {

// Fills `host` as the LV2 edition's CLAP host: it offers no extension and ignores the
// plug-in's requests (the LV2 host drives the processing); host_data is `data`.
void fillHost(clap_host_t& host, void* data, const char* name);

// A new, initialised instance of the project's CLAP plug-in for `host` (which must
// outlive it), or null.
const clap_plugin_t* createClapPlugin(const clap_host_t* host);

// Sets the plug-in's main input and output to `channels` (1 or 2) through its
// configurable-audio-ports extension; false if it refuses.
bool configureChannels(const clap_plugin_t* plug, uint32_t channels);

}   // namespace k70lv2
