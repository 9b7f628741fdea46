// The sixteen parameters: the static table, the params extension and the editor's
// event queue that turns editor changes into host events.
#pragma once

#include "plugin/plugin.h"

struct ParamDef {
    const char* name;
    double min, max, def;
    const char* const* choices;   // null for a continuous parameter
    int nChoices;
};

constexpr int N_PARAMS = 16;
extern const ParamDef PD[N_PARAMS];
extern const clap_plugin_params_t EXT_PARAMS;

// Clamps v to parameter id's range.
double clampParam(int id, double v);

// Host events: parameter values of the core event space, clamped, then `dirty`.
void apply_events(Plugin& p, const clap_input_events_t* in);
// Drains the editor queue into output events (discards it when out is null); never
// waits: while the editor holds the queue, it is left for the next call.
void emit_gui(Plugin& p, const clap_output_events_t* out);

// The editor's value change and gesture (installed as the view's callbacks).
void editorSetParam(Plugin& p, int id, double value);
void editorGesture(Plugin& p, int id, bool begin);
// Ends an open editor gesture (editor closing mid-drag) and asks for a flush.
void editorEndOpenGesture(Plugin& p);

// Asks the host, if it offers "clap.params", to flush soon.
void requestFlush(const Plugin& p);
