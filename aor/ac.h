// Small-signal AC analysis of a netlist at one frequency.
#pragma once

#include <complex>
#include <string>

#include "aor/linnet.h"

namespace aor {

// Complex voltage at node `out` for a 1 V, zero-phase sine of frequency f at "in".
// Throws std::out_of_range for a missing "in" or output node.
std::complex<double> responseAt(const LinNet& net, double f, const std::string& out);

}   // namespace aor
