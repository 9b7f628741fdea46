// Loading a state text into an instance, for the state extension (the host's load) and
// the preset-load extension (the plug-in's own).
#pragma once

#include "plugin/plugin.h"

// Reads the whole stream and applies it when it is a well-formed state; otherwise changes
// nothing and says why in the host's log. *changed (when given) tells whether any value
// or the measured reference differs from before. Tells the host nothing else: the
// caller knows who started the load. Main thread.
bool loadState(Plugin& p, const clap_istream_t* stream, bool* changed);
