// The editor as a VST3 view (IPlugView, X11EmbedWindowID): the CLAP plug-in's own editor,
// hosted by the controller's model instance through its gui extension and embedded in
// the host's window. A VST3 host on Linux has no CLAP timer: the view registers itself
// (ITimerHandler) with the host's run loop (IRunLoop) and each 33 ms tick publishes the
// audio side's figures, runs the editor's timer and sends what the editor changed to the
// host. Host resizes keep the editor's aspect ratio.
#pragma once

#include "vst3/abi.h"

namespace k70vst3 {

struct Instance;

// A new view of the instance's editor (one reference, held by the caller), or null.
v3_plugin_view** viewCreate(Instance* instance);

// The editor's tick period.
constexpr uint64_t EDITOR_TICK_MS = 33;

}   // namespace k70vst3
