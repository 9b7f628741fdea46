// The audio side of the VST3 edition (IComponent and IAudioProcessor): an adapter over
// an instance of the project's CLAP plug-in, so that the editions are one instrument
// with one sound.
//
// Each VST3 process call is one CLAP process call: the host's parameter changes become
// CLAP parameter value events in time order (normalized values turned into the plain
// values of the CLAP parameters), a program change becomes the values of the chosen
// factory preset, and the host's 32- or 64-bit buffers are handed over as they are. The
// CLAP plug-in is activated with the host's announced longest block and runs longer
// blocks in pieces itself. Latency, ports and state are the CLAP plug-in's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/self_host.h"
#include "vst3/abi.h"
#include "vst3/params.h"

struct Plugin;

namespace k70vst3 {

struct Processor {
    clap_host_t host{};
    const clap_plugin_t* plug = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    ParamMap map;

    // The host's setup and bus arrangement (main thread).
    double sampleRate = 48000.0;
    int32_t maxBlock = int32_t(selfhost::DEFAULT_MAX_BLOCK);
    int32_t sampleSize = V3_SAMPLE_32;
    v3_speaker_arrangement arrangement[2] = {SPEAKERS_STEREO, SPEAKERS_STEREO};   // input, output
    bool busActive[2] = {true, true};
    bool active = false;
    uint32_t latencyFrames = 0;   // at latencyRate
    double latencyRate = 0.0;

    // Audio thread.
    bool processing = false;            // the CLAP plug-in's processing is started
    std::atomic<bool> restart{false};   // setProcessing(true) since: start it again
    int64_t steadyTime = 0;

    // One block's events and the records handed to process, set up once so that
    // process only fills them in.
    struct Cursor {
        v3_param_value_queue** queue;
        const ParamRange* range;
        int32_t count, next;
    };
    static constexpr int32_t MAX_QUEUES = 64;
    Cursor cursors[MAX_QUEUES] = {};
    std::vector<clap_event_param_value_t> events;
    uint32_t eventCount = 0;
    uint32_t eventBudget = 0;   // room for points before each queue is cut to its last one
    clap_input_events_t inEvents{};
    clap_output_events_t outEvents{};
    clap_audio_buffer_t inBuf{};
    clap_audio_buffer_t outBuf{};
    clap_process_t proc{};
};

// Creates the CLAP instance and everything process needs; false if it cannot.
bool procInit(Processor& p);
void procFree(Processor& p);

// IComponent
int32_t procBusCount(const Processor& p, int32_t media, int32_t dir);
v3_result procBusInfo(const Processor& p, int32_t media, int32_t dir, int32_t index, v3_bus_info* info);
v3_result procActivateBus(Processor& p, int32_t media, int32_t dir, int32_t index, bool state);
v3_result procSetActive(Processor& p, bool state);
v3_result procGetState(Processor& p, v3_bstream** stream);
v3_result procSetState(Processor& p, v3_bstream** stream);

// IAudioProcessor
v3_result procSetArrangements(Processor& p, const v3_speaker_arrangement* in, int32_t nIn,
                              const v3_speaker_arrangement* out, int32_t nOut);
v3_result procGetArrangement(const Processor& p, int32_t dir, int32_t index, v3_speaker_arrangement* arr);
v3_result procCanProcess(const Processor& p, int32_t sampleSize);
uint32_t procLatency(Processor& p);
v3_result procSetup(Processor& p, const v3_process_setup* setup);
v3_result procSetProcessing(Processor& p, bool state);
// One host block: never allocates, waits, logs or calls the kernel.
v3_result procProcess(Processor& p, v3_process_data* data);

// A parameter value the controller side took from the host or the editor, handed to the
// CLAP plug-in right away while it is not active (no process call would bring it, and a
// state saved meanwhile must hold it); false if it is active.
bool procSetWhileInactive(Processor& p, uint32_t id, double plain);

// The CLAP instance's record (its live figures for the editor).
Plugin& procRecord(const Processor& p);

}   // namespace k70vst3
