// The factory presets as one VST3 program list: the root unit's programs, chosen
// through a program-change parameter of this edition. Choosing one sets every control
// as loading the preset into the CLAP plug-in does (the measured input peak is kept).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vst3/params.h"

struct FactoryPreset;

namespace k70vst3 {

// The program-change parameter; no CLAP parameter has this id.
constexpr uint32_t PROGRAM_PARAM_ID = 1000;
// The one program list, of the root unit.
constexpr int32_t PROGRAM_LIST_ID = 1;

struct ProgramTable {
    std::vector<const FactoryPreset*> presets;   // name and load key of each program
    // What each program sets: every parameter id with its plain value.
    std::vector<std::vector<std::pair<uint32_t, double>>> values;
    int32_t count() const { return int32_t(presets.size()); }
};

// Built on first use (never on the audio thread: the factory builds it before the first
// instance): each factory preset loaded through the CLAP plug-in's preset-load extension
// into an instance of its own, and the parameter values read back from it.
const ProgramTable& programs();

// The program-change parameter as a parameter range, and the program a normalized
// value of it picks.
ParamRange programParam();
int32_t programOf(double normalized);

}   // namespace k70vst3
