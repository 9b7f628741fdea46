// One render of k70-render: an audio file (or the built-in phrase) through fresh
// instances of the plug-in into one output file, written whole or not at all
// (out_file.h). Renders share nothing but the loaded module, so several run at once on
// threads of their own, and each gives the same bits as it would alone.
#pragma once

#include "clhost/clhost.h"
#include "levels.h"
#include "param_set.h"
#include "progress.h"

#include <string>
#include <vector>

namespace k70r {

// What every render of one call shares.
struct RenderSettings {
    clh::ModulePtr module;
    std::vector<ParamAssign> params;      // --set values
    const std::string* state = nullptr;   // --state-in text
    std::string preset;                   // --preset: a name or load key
    uint32_t block = 512;
    bool stereo_demo = false;   // the built-in phrase in stereo
    bool save_state = false;    // keep the plug-in's state after the render
};

struct RenderJob {
    std::string in;   // "" for the built-in phrase
    std::string out;
};

struct RenderResult {
    bool ok = false;
    std::string error;   // one line, when !ok
    uint32_t channels = 0;
    double rate = 0.0;
    uint64_t frames = 0;   // input frames rendered
    Levels in, out;
    uint32_t latency = 0;
    bool clipped = false;   // the output went past 0 dBFS into an integer format
    double seconds = 0.0;   // wall-clock time of the render
    std::string plugin_name;
    std::string state;   // the state after the render, with save_state
};

// Checks the job's paths before anything is opened: the input exists and is not the
// output, the output's type is known. Empty when fine, else the reason.
std::string check_job(const RenderJob& job);

// Renders the job; `progress` (may be null) hears of every block.
RenderResult render(const RenderSettings& s, const RenderJob& job, Progress* progress);

// The audio seconds an input file holds (0 when unreadable or unknown).
double audio_seconds(const std::string& path);

}   // namespace k70r
