// The preamp and tone board ("PA board") as a linear netlist, and its compiled system.
#pragma once

#include <vector>

#include "aor/linnet.h"
#include "aor/stampcompile.h"
#include "model/settings.h"

namespace k70 {

// The board for the given parts, setting (pot positions and EQ only) and sample rate.
// Every setting gives the same 48 nodes, 56 resistors, 32 capacitors (always in the
// same order) and 9 transistors; only resistor values and slider end nodes change.
aor::LinNet netY(const YParts& parts, const YSetting& set, double fs);

// netY compiled with output "o" and no monitored node pairs: a 32-state system.
aor::LinSys buildY(const YParts& parts, const YSetting& set, double fs);

// The same compilation for the audio thread. Construction captures the board's
// topology (allocates); prepare sizes a system record once; build then restamps the
// values of a setting and compiles into that record without allocating (false only if
// the record was not prepared). The result equals buildY's.
struct BoardCompiler {
    BoardCompiler();
    void prepare(aor::LinSys& s) const;
    bool build(const YParts& parts, const YSetting& set, double fs, aor::LinSys& s);
    int states() const { return sc.states(); }

private:
    aor::StampCompiler sc;
    std::vector<int> index;     // matrix index of each board node, -1 for ground
    std::vector<int> rcIndex;   // matrix index of each RC element's internal node
};

}   // namespace k70
