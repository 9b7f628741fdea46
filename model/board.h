// The preamp and tone board ("PA board") as a linear netlist, and its compiled system.
#pragma once

#include "aor/linnet.h"
#include "model/settings.h"

namespace k70 {

// The board for the given parts, setting (pot positions and EQ only) and sample rate.
// Every setting gives the same 48 nodes, 56 resistors, 32 capacitors (always in the
// same order) and 9 transistors; only resistor values and slider end nodes change.
aor::LinNet netY(const YParts& parts, const YSetting& set, double fs);

// netY compiled with output "o" and no monitored node pairs: a 32-state system.
aor::LinSys buildY(const YParts& parts, const YSetting& set, double fs);

}   // namespace k70
