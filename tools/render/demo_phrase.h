// The short bass phrase that `k70-render --demo` feeds through the plug-in: a
// plucked-string bass line synthesised here, so no input file is needed.
#pragma once

#include <vector>

namespace k70r {

// Mono samples of the phrase at `sample_rate`, peak 0.5 (-6 dBFS), about 4 s long.
std::vector<float> demo_phrase(double sample_rate);

}   // namespace k70r
