// The sixteen parameters: the static table, the params extension and the editor's
// event queue that turns editor changes into host events.
#pragma once

#include "model/param_ids.h"
#include "plugin/plugin.h"

struct ParamDef {
    const char* name;
    double min, max, def;
    const char* const* choices;   // null for a continuous parameter
    int nChoices;
};

// Choice names, in value order.
inline constexpr const char* N_INP[] = {"HIGH", "LOW (-12 dB)"};
inline constexpr const char* N_TAP[] = {"Log 15 %", "Log 10 %", "Linear"};
inline constexpr const char* N_ONOFF[] = {"Off", "On"};
namespace fwin {
inline constexpr const char* N_REF[] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
}

// The parameter table: one row per parameter, the row index is its id (model/param_ids.h).
inline constexpr ParamDef PD[k70::N_PARAMS] = {
    {"Input jack", 0, 1, 0, N_INP, 2},
    {"Volume", 0, 10, 5, nullptr, 0},
    {"Treble", 0, 10, 5, nullptr, 0},
    {"Middle", 0, 10, 5, nullptr, 0},
    {"Bass", 0, 10, 5, nullptr, 0},
    {"EQ 60 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 150 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 320 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 640 Hz", -5, 5, 0, nullptr, 0},
    {"EQ 1250 Hz", -5, 5, 0, nullptr, 0},
    {"Pot taper (volume, tone)", 0, 2, 0, N_TAP, 3},
    {"Power amp (MA board, clipping at 42 V)", 0, 1, 0, N_ONOFF, 2},
    {"Instrument level (mV peak)", 1, 5000, 100, nullptr, 0},
    {"Speaker (15\" DK290, Vantor-size vented box)", 0, 1, 0, N_ONOFF, 2},
    {"Output level (dB)", -36, 24, 0, nullptr, 0},
    {"Input reference", 0, 1, 0, fwin::N_REF, 2},
};

namespace paramcheck {
constexpr bool startsWith(const char* s, const char* prefix) {
    return *prefix == 0 || (*s == *prefix && startsWith(s + 1, prefix + 1));
}
}   // namespace paramcheck
// The ids name the rows they index.
static_assert(paramcheck::startsWith(PD[k70::P_JACK].name, "Input jack"));
static_assert(paramcheck::startsWith(PD[k70::P_VOLUME].name, "Volume"));
static_assert(paramcheck::startsWith(PD[k70::P_TREBLE].name, "Treble"));
static_assert(paramcheck::startsWith(PD[k70::P_MIDDLE].name, "Middle"));
static_assert(paramcheck::startsWith(PD[k70::P_BASS].name, "Bass"));
static_assert(paramcheck::startsWith(PD[k70::P_EQ60].name, "EQ 60 Hz"));
static_assert(paramcheck::startsWith(PD[k70::P_EQ150].name, "EQ 150 Hz"));
static_assert(paramcheck::startsWith(PD[k70::P_EQ320].name, "EQ 320 Hz"));
static_assert(paramcheck::startsWith(PD[k70::P_EQ640].name, "EQ 640 Hz"));
static_assert(paramcheck::startsWith(PD[k70::P_EQ1250].name, "EQ 1250 Hz"));
static_assert(paramcheck::startsWith(PD[k70::P_TAPER].name, "Pot taper"));
static_assert(paramcheck::startsWith(PD[k70::P_POWER_AMP].name, "Power amp"));
static_assert(paramcheck::startsWith(PD[k70::P_LEVEL].name, "Instrument level"));
static_assert(paramcheck::startsWith(PD[k70::P_SPEAKER].name, "Speaker"));
static_assert(paramcheck::startsWith(PD[k70::P_OUTPUT].name, "Output level"));
static_assert(paramcheck::startsWith(PD[k70::P_REFERENCE].name, "Input reference"));

extern const clap_plugin_params_t EXT_PARAMS;

// Clamps v to parameter id's range.
inline double clampParam(int id, double v) {
    const ParamDef& d = PD[id];
    return v < d.min ? d.min : (v > d.max ? d.max : v);
}

// Host events: parameter values of the core event space, clamped, then `dirty`.
void apply_events(Plugin& p, const clap_input_events_t* in);
// Drains the editor queue into output events (discards it when out is null); takes no
// lock and never waits.
void emit_gui(Plugin& p, const clap_output_events_t* out);

// The editor's value change and gesture (installed as the view's callbacks; main
// thread). A value change asks the host for a flush and marks its state dirty.
void editorSetParam(Plugin& p, int id, double value);
void editorGesture(Plugin& p, int id, bool begin);
// Ends an open editor gesture (editor closing mid-drag) and asks for a flush.
void editorEndOpenGesture(Plugin& p);
