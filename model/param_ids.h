// The sixteen parameter ids: the index of each parameter in the parameter table, in
// the host's automation lanes and as the key of its line in the saved state. Saved
// projects and presets refer to parameters by these numbers: never renumber them.
#pragma once

namespace k70 {

enum ParamId : int {
    P_JACK = 0,     // "Input jack": 0 HIGH, 1 LOW (-12 dB)
    P_VOLUME = 1,   // pots, dial 0..10
    P_TREBLE = 2,
    P_MIDDLE = 3,
    P_BASS = 4,
    P_EQ60 = 5,   // EQ sliders, -5..+5; the five bands follow in frequency order
    P_EQ150 = 6,
    P_EQ320 = 7,
    P_EQ640 = 8,
    P_EQ1250 = 9,
    P_TAPER = 10,       // pot taper: 0 Log 15 %, 1 Log 10 %, 2 Linear
    P_POWER_AMP = 11,   // 0 Off, 1 On
    P_LEVEL = 12,       // instrument level, mV peak
    P_SPEAKER = 13,     // 0 Off, 1 On
    P_OUTPUT = 14,      // output level, dB
    P_REFERENCE = 15,   // input reference: 0 auto (peak of the playing), 1 fixed 0 dBFS
    N_PARAMS = 16
};

constexpr int N_EQ_BANDS = P_EQ1250 - P_EQ60 + 1;

// The state key of the measured input reference peak (beside the parameter ids).
constexpr int STATE_KEY_REF_PEAK = 999;

}   // namespace k70
