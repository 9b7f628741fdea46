// The parameters as a VST3 host sees them: the CLAP plug-in's parameters (same ids,
// names, ranges, defaults and texts), each with the normalized value 0..1 that VST3
// hosts automate, plus one parameter of this edition, the factory preset chosen as a
// program (see programs.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/clap12.h"

namespace k70vst3 {

struct ParamRange {
    uint32_t id = 0;
    double min = 0.0, max = 1.0, def = 0.0;
    int32_t steps = 0;   // 0: continuous; otherwise the number of steps between min and max
    std::string name;
};

// The CLAP plug-in's parameters, read once through its params extension.
struct ParamMap {
    std::vector<ParamRange> params;
    const ParamRange* find(uint32_t id) const;
};
bool readParamMap(const clap_plugin_t* plug, ParamMap& map);

// Plain value <-> normalized value: linear over the range, in whole steps for stepped
// parameters, clamped. A plain value that went to normalized and back comes back as the
// same double (where several doubles share one normalized value, the one with the
// shortest decimal text; and from hosts that round normalized values to single
// precision, the shortest plain value that rounds the same way), so a value set through
// a host arrives unchanged. Both are safe on the audio thread.
double toPlain(const ParamRange& r, double normalized);
double toNormalized(const ParamRange& r, double plain);

}   // namespace k70vst3
