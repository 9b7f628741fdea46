// The LV2 edition's URIs and port layout. Hosts keep automation by port index and
// sessions by port symbol: both are fixed here for good. New ports may only be added
// at the end; none may ever be renumbered, renamed or removed.
#pragma once

#include <cstdint>

#include "model/param_ids.h"

namespace k70lv2 {

// Plug-ins, their editors, and the state property that holds the settings text.
inline constexpr const char* URI_STEREO = "urn:ferrowick:corvane-k70-ii:stereo";
inline constexpr const char* URI_MONO = "urn:ferrowick:corvane-k70-ii:mono";
inline constexpr const char* URI_UI_STEREO = "urn:ferrowick:corvane-k70-ii:stereo:ui";
inline constexpr const char* URI_UI_MONO = "urn:ferrowick:corvane-k70-ii:mono:ui";
inline constexpr const char* URI_STATE_TEXT = "urn:ferrowick:corvane-k70-ii:state-text";
// A factory preset of a plug-in is <plug-in URI> + PRESET_URI_INFIX + its load key.
inline constexpr const char* PRESET_URI_INFIX = ":preset:";

// Port indices. The sixteen parameters come first, port index = parameter id.
enum Port : uint32_t {
    PORT_RESET_REF = k70::N_PARAMS,   // input: a rising edge restarts the input measurement
    PORT_LATENCY,                     // output: latency in frames
    PORT_AMP_PEAK,                    // output: power-amp peak in volts, every 100 ms
    PORT_LOAD,                        // output: processing load, % of one core
    PORT_INPUT_PEAK,                  // output: measured input reference, dBFS
    PORT_IDLE,                        // output: 1 while the input is silent and the amp rests
    PORT_AUDIO,                       // first audio port: the inputs, then the outputs
};

// Audio port of input (or output) channel c of a plug-in with `channels` channels.
constexpr uint32_t audioIn(uint32_t c) { return PORT_AUDIO + c; }
constexpr uint32_t audioOut(uint32_t channels, uint32_t c) { return PORT_AUDIO + channels + c; }
// After the audio ports: an atom output on which the plug-in tells the host that its
// saved state changed where the host cannot see it (state:StateChanged).
constexpr uint32_t notifyPort(uint32_t channels) { return PORT_AUDIO + 2 * channels; }
// Then an input the host holds at 1 while it runs the plug-in faster than real time (an
// export, a bounce: lv2:freeWheeling): pauses between runs are then no gaps in the audio.
constexpr uint32_t freewheelPort(uint32_t channels) { return notifyPort(channels) + 1; }
constexpr uint32_t portCount(uint32_t channels) { return freewheelPort(channels) + 1; }

// The input-peak port reads this when nothing has been measured yet.
constexpr double INPUT_PEAK_FLOOR_DB = -120.0;

// How a parameter's port is presented beside what the parameter table says.
enum class Unit { Plain, Decibel, Millivolt };
struct ParamPort {
    const char* symbol;
    Unit unit;
    bool logarithmic = false;   // a slider over the range moves in equal ratios
};

// One row per parameter id.
inline constexpr ParamPort PARAM_PORT[k70::N_PARAMS] = {
    {"input_jack", Unit::Plain},
    {"volume", Unit::Plain},
    {"treble", Unit::Plain},
    {"middle", Unit::Plain},
    {"bass", Unit::Plain},
    {"eq_60hz", Unit::Plain},
    {"eq_150hz", Unit::Plain},
    {"eq_320hz", Unit::Plain},
    {"eq_640hz", Unit::Plain},
    {"eq_1250hz", Unit::Plain},
    {"pot_taper", Unit::Plain},
    {"power_amp", Unit::Plain},
    {"instrument_level", Unit::Millivolt, true},   // as the editor's INPUT knob
    {"speaker", Unit::Plain},
    {"output_level", Unit::Decibel},
    {"input_reference", Unit::Plain},
};

namespace portcheck {
constexpr bool same(const char* a, const char* b) { return *a == *b && (*a == 0 || same(a + 1, b + 1)); }
}   // namespace portcheck
// The symbols name the ids they stand for.
static_assert(portcheck::same(PARAM_PORT[k70::P_JACK].symbol, "input_jack"));
static_assert(portcheck::same(PARAM_PORT[k70::P_VOLUME].symbol, "volume"));
static_assert(portcheck::same(PARAM_PORT[k70::P_EQ60].symbol, "eq_60hz"));
static_assert(portcheck::same(PARAM_PORT[k70::P_EQ1250].symbol, "eq_1250hz"));
static_assert(portcheck::same(PARAM_PORT[k70::P_TAPER].symbol, "pot_taper"));
static_assert(portcheck::same(PARAM_PORT[k70::P_POWER_AMP].symbol, "power_amp"));
static_assert(portcheck::same(PARAM_PORT[k70::P_LEVEL].symbol, "instrument_level"));
static_assert(portcheck::same(PARAM_PORT[k70::P_SPEAKER].symbol, "speaker"));
static_assert(portcheck::same(PARAM_PORT[k70::P_OUTPUT].symbol, "output_level"));
static_assert(portcheck::same(PARAM_PORT[k70::P_REFERENCE].symbol, "input_reference"));

}   // namespace k70lv2
