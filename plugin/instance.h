// The descriptor and the instance's life cycle.
#pragma once

#include "plugin/plugin.h"

#define K70_PLUGIN_ID "com.ferrowick.corvane-k70-ii"

extern const clap_plugin_descriptor_t DESC;

// A new instance for the plug-in id, or null for any other id.
const clap_plugin_t* create(const clap_host_t* host, const char* id);
