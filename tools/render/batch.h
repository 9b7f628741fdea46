// k70-render's batches: several inputs into one output folder, rendered in parallel.
//
// An output's name comes from its input's base name alone (the folder part of the input
// never reaches the output path), so nothing is written outside the output folder. A
// render that would replace one of the inputs, or an output that two inputs would share,
// fails that file only; the others go on.
#pragma once

#include "render_job.h"

#include <functional>
#include <string>
#include <vector>

namespace k70r {

// The output path for `input` in `dir`: dir/BASE, with the extension replaced by `ext`
// when given, else by .wav when k70-render cannot write the input's own type. "" with
// *err when the input has no usable base name ("", ".", "..", a path ending in '/').
std::string batch_output(const std::string& dir, const std::string& input, const std::string& ext,
                         std::string* err);

struct BatchItem {
    RenderJob job;
    std::string error;   // set before rendering: the item is reported and skipped
    RenderResult result;
};

// The items for `inputs` into `dir`, with their refusals (no usable name, an output that
// is an input, two inputs on one output) set.
std::vector<BatchItem> plan_batch(const std::string& dir, const std::vector<std::string>& inputs,
                                  const std::string& ext);

// Renders the items that have no error on `threads` threads (at least one, at most one
// per item); report(item) runs as each finishes (under no lock of this function's, on
// the worker's thread).
void run_batch(const RenderSettings& s, std::vector<BatchItem>& items, unsigned threads, Progress* progress,
               const std::function<void(const BatchItem&)>& report);

}   // namespace k70r
