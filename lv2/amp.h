// The LV2 plug-in's audio side: an adapter over the project's own CLAP plug-in, so
// that both editions are one instrument with one sound. The LV2 callbacks (entry.cpp)
// are thin wrappers around these functions.
//
// Control ports are read at every run: a port whose value differs from the value last
// handed to the CLAP plug-in becomes a parameter value event at frame 0 of that block,
// exactly what a CLAP host sends. Each run is one CLAP process call; the CLAP plug-in is
// activated for the host's announced longest block (`maxBlock`) and runs longer blocks
// in pieces of that size. The CLAP plug-in's state text is the LV2 state.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lv2/ports.h"
#include "plugin/clap12.h"
#include "plugin/self_host.h"

struct Plugin;

namespace k70lv2 {

struct Amp {
    clap_host_t host{};
    const clap_plugin_t* plug = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    uint32_t channels = 2;
    double sampleRate = 48000.0;
    uint32_t maxBlock = selfhost::DEFAULT_MAX_BLOCK;

    // Port buffers as connected by the host (null until connected).
    const float* control[k70::N_PARAMS] = {};
    const float* resetRef = nullptr;
    float* latencyOut = nullptr;
    float* ampPeakOut = nullptr;
    float* loadOut = nullptr;
    float* inputPeakOut = nullptr;
    float* idleOut = nullptr;
    const float* in[2] = {};
    float* out[2] = {};
    LV2_Atom_Sequence* notify = nullptr;
    const float* freewheel = nullptr;

    // The URIDs the notify port's events are written with; 0 without the host's map,
    // and then the port stays an empty sequence.
    struct Urids {
        LV2_URID atomSequence = 0, atomObject = 0, stateChanged = 0;
    } urids;
    // Set by an editor with instance access when it changed the saved state behind the
    // host's back; reported on the notify port at the next run.
    std::atomic<bool> stateChanged{false};

    // What the CLAP plug-in was last told, per parameter, and the ports it must be
    // told again whatever their value (all of them at first and after a state restore).
    float sent[k70::N_PARAMS] = {};
    bool pending[k70::N_PARAMS] = {};   // all set by ampCreate
    // The reset port's value in the last run. Up to begin with: a port restored high
    // with a session is no click, and must not wipe the peak restored with it.
    float resetPrev = 1.0f;

    bool active = false;
    bool processing = false;
    uint32_t latencyFrames = 0;
    int64_t steadyTime = 0;

    // One block's parameter events and the lists and buffers handed to process,
    // all set up once so that run only fills them in.
    clap_event_param_value_t events[k70::N_PARAMS] = {};
    uint32_t eventCount = 0;
    clap_input_events_t inEvents{};
    clap_output_events_t outEvents{};
    float* inPtr[2] = {};
    float* outPtr[2] = {};
    clap_audio_buffer_t inBuf{};
    clap_audio_buffer_t outBuf{};
    clap_process_t proc{};
};

// A new adapter with its CLAP instance created and initialised for `channels` (1 or
// 2), or null. maxBlock 0 means selfhost::DEFAULT_MAX_BLOCK.
Amp* ampCreate(uint32_t channels, double sampleRate, uint32_t maxBlock);
void ampDestroy(Amp* a);

void ampConnect(Amp& a, uint32_t port, void* data);
bool ampActivate(Amp& a);
void ampDeactivate(Amp& a);
// One host block: never allocates, waits or logs.
void ampRun(Amp& a, uint32_t frames);

// The CLAP plug-in's state text, after bringing it up to date with the ports when the
// plug-in is not running.
bool ampSave(Amp& a, std::string& text);
// Loads a state text (null: none) into the CLAP plug-in; the ports are sent again at
// the next run, so the host's port values and the running settings agree.
bool ampRestore(Amp& a, const char* text, size_t size);

// The editor changed the saved state without a port write (only an editor with instance
// access can): the next run tells the host. Any thread.
void ampNoteStateChanged(Amp& a);

// The instance record behind the adapter (its live figures for an editor).
Plugin& ampPlugin(const Amp& a);

}   // namespace k70lv2
