// clhost: a small CLAP host for tests, tools and benchmarks.
//
// It loads any .clap file and drives a plug-in instance through the ABI exactly
// the way a DAW does: entry, factory, descriptor, create/init, activate, start and
// stop processing, process with 32- or 64-bit buffers and parameter events, params,
// state, audio ports, configurable audio ports, latency, preset discovery and preset
// loading, and the host-side extensions "clap.params", "clap.timer-support", "clap.gui",
// "clap.latency", "clap.state", "clap.log" and "clap.preset-load/2", whose calls are
// recorded so that a test can check what the plug-in asked of its host (and what it
// reported).
//
// Include as "clhost/clhost.h" (target clhost). Everything lives in namespace clh.
//
// Typical use:
//
//   std::string err;
//   auto mod = clh::load_module("/usr/lib/clap/ZamEQ2.clap", &err);   // null + err on failure
//   auto inst = clh::create_instance(mod, "", {}, &err);              // "" = first plug-in
//   clh::activate(*inst, 48000, 1, 512);
//   clh::start_processing(*inst);
//   std::vector<float> l(256), r(256), ol(256), orr(256);
//   clh::ProcessArgs pa;
//   pa.frames = 256;
//   pa.in32  = {{l.data(), r.data()}};        // port 0: two channels
//   pa.out32 = {{ol.data(), orr.data()}};
//   pa.events = {{0, /*param id*/ 3, /*value*/ 0.5}};
//   clh::ProcessResult res = clh::process(*inst, pa);   // res.events: what the plug-in emitted
//   clh::stop_processing(*inst);
//   clh::deactivate(*inst);
//   inst.reset();                             // destroys the plug-in; the module stays
//                                              // loaded while any instance refers to it
//
// Threads: the library never starts threads. Every function may be called from any
// thread the CLAP rules allow for the matching plug-in call (process and
// start/stop_processing on the "audio" thread, the rest on the "main" thread); the
// host side records calls under a mutex, so a plug-in may call request_flush from the
// audio thread while a test reads the record on another. The host does not offer
// "clap.thread-check": the plug-in has to work without it.
//
// Errors: functions that the plug-in may refuse return false (or an empty result);
// functions whose extension the plug-in lacks return false/0/empty as well, never
// crash. No function throws except on allocation failure.
#pragma once

#include "plugin/clap12.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clh {

// ---------------------------------------------------------------- module (a .clap file)

// One loaded .clap shared object with its entry initialised and its plug-in factory
// looked up. Shared: loading the same path twice gives the same Module (entry init
// runs once per load of the file, deinit when the last reference goes away).
struct Module {
    std::string path;                                 // as given to load_module
    void* handle = nullptr;                           // dlopen handle
    const clap_plugin_entry_t* entry = nullptr;       // the file's clap_entry
    const clap_plugin_factory_t* factory = nullptr;   // "clap.plugin-factory", may be null
    ~Module();                                        // entry->deinit, dlclose
};
using ModulePtr = std::shared_ptr<Module>;

// dlopen(path), find clap_entry, check the CLAP version, call entry->init(path) and
// take the "clap.plugin-factory". Null with a one-line reason in *err on any failure
// (missing file, no clap_entry, init refused, no factory).
ModulePtr load_module(const std::string& path, std::string* err = nullptr);

// Factory helpers (0 / null when the module has no factory or the index is out of range).
uint32_t plugin_count(const Module& m);
const clap_plugin_descriptor_t* descriptor(const Module& m, uint32_t index);
// The descriptor whose id equals `id` exactly; "" gives the first one.
const clap_plugin_descriptor_t* find_descriptor(const Module& m, const std::string& id);
// entry->get_factory(id) as the module answers it (to test other factory ids).
const void* factory_by_id(const Module& m, const char* id);

// ---------------------------------------------------------------- host side

// Which host extensions the host offers to the plug-in. Turn one off to test a plug-in
// against a host without it (e.g. offer_timer_support = false).
struct HostOptions {
    bool offer_params = true;            // "clap.params"        (rescan, clear, request_flush)
    bool offer_timer_support = true;     // "clap.timer-support" (register/unregister_timer)
    bool offer_gui = true;               // "clap.gui"           (resize hints, resize, show, hide, closed)
    bool offer_latency = true;           // "clap.latency"       (changed)
    bool offer_state = true;             // "clap.state"         (mark_dirty)
    bool offer_log = true;               // "clap.log"           (log)
    bool offer_preset_load = true;       // "clap.preset-load/2" (on_error, loaded)
    bool request_resize_result = true;   // what gui request_resize/show/hide return
    std::string name = "clhost";
    std::string vendor = "k70 project";
    std::string version = "1.0";
};

// One call the plug-in made into the host.
enum class CallKind {
    RequestRestart,
    RequestProcess,
    RequestCallback,
    ParamsRescan,   // a = rescan flags
    ParamsClear,    // a = param id, b = clear flags
    ParamsRequestFlush,
    TimerRegister,     // a = period in ms, b = timer id handed out (CLAP_INVALID_ID if refused)
    TimerUnregister,   // a = timer id, b = 1 if it was registered, else 0
    GuiResizeHintsChanged,
    GuiRequestResize,   // a = width, b = height
    GuiRequestShow,
    GuiRequestHide,
    GuiClosed,   // a = was_destroyed (0/1)
    LatencyChanged,
    StateMarkDirty,
    Log,               // a = severity, text = the message
    PresetLoaded,      // a = location kind, text = the load key
    PresetLoadError,   // a = location kind, b = os error, text = "load key: message"
};
struct HostCall {
    CallKind kind;
    uint32_t a = 0;
    uint32_t b = 0;
    std::string text;
};

// A timer the plug-in registered and has not unregistered.
struct Timer {
    clap_id id;
    uint32_t period_ms;
};

// The host record behind one instance's clap_host_t. host.host_data points here.
struct Host {
    HostOptions opt;
    clap_host_t clap{};                      // handed to create_plugin
    const clap_plugin_t* plugin = nullptr;   // set once created (used by fire_timers)
    mutable std::mutex mu;                   // guards everything below
    std::vector<HostCall> calls;             // every call, in order
    std::vector<std::string> ext_queries;    // every host get_extension id the plug-in asked for
    std::vector<Timer> timers;               // registered timers
    clap_id next_timer_id = 1;
};

// Fill h.clap for the given options (done by create_instance).
void init_host(Host& h, const HostOptions& opt);
// A copy of the call record (thread-safe); count of calls of one kind; forget them.
std::vector<HostCall> calls(const Host& h);
size_t count_calls(const Host& h, CallKind k);
void clear_calls(Host& h);
std::vector<Timer> timers(const Host& h);

// ---------------------------------------------------------------- instance

// One plug-in instance and its host record. Not copyable, not movable (the plug-in
// keeps a pointer to `host.clap`); always held through InstancePtr. Destroying it
// deactivates (stopping processing first) if needed and calls plugin->destroy.
struct Instance {
    ModulePtr module;   // keeps the .clap loaded
    Host host;
    const clap_plugin_t* plugin = nullptr;
    // Extensions looked up once after init (null when the plug-in lacks them).
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* audio_ports = nullptr;
    const clap_plugin_configurable_audio_ports_t* config_ports = nullptr;
    const char* config_ports_id = nullptr;   // which id answered: "/1" or ".draft1"
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_timer_support_t* timer_support = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_preset_load_t* preset_load = nullptr;
    const char* preset_load_id = nullptr;   // which id answered: "/2" or ".draft/2"
    bool active = false;
    bool processing = false;
    double sample_rate = 0.0;
    uint32_t max_frames = 0;
    int64_t steady_time = 0;   // frames processed since activation (passed to process)

    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();
};
using InstancePtr = std::unique_ptr<Instance>;

// Create the plug-in `id` ("" = first in the factory), call init and look up its
// extensions. Null with a reason in *err when the module is null, the id is unknown,
// create_plugin returns null or init fails.
InstancePtr create_instance(const ModulePtr& m, const std::string& id, const HostOptions& opt = {},
                            std::string* err = nullptr);
// Shortcut: load_module + create_instance.
InstancePtr open_instance(const std::string& path, const std::string& id = "", const HostOptions& opt = {},
                          std::string* err = nullptr);

// plugin->get_extension(id) as the plug-in answers it.
const void* extension(const Instance& in, const char* id);

// Life cycle. activate/start_processing return the plug-in's answer.
bool activate(Instance& in, double sample_rate, uint32_t min_frames, uint32_t max_frames);
void deactivate(Instance& in);   // stops processing first if needed
bool start_processing(Instance& in);
void stop_processing(Instance& in);
void reset(Instance& in);
void on_main_thread(Instance& in);   // plugin->on_main_thread
// "clap.render": tells the plug-in the host renders offline (or plays in real time
// again); false when it lacks the extension or refuses the mode.
bool set_render_offline(const Instance& in, bool offline);

// Fire every registered timer once, on the calling thread (plugin timer-support
// on_timer(id)); returns how many fired. An editor loop calls this every 33 ms.
int fire_timers(Instance& in);

// ---------------------------------------------------------------- processing

// A parameter value event going into the plug-in.
struct ParamEvent {
    uint32_t time = 0;    // sample offset within the block
    clap_id id = 0;       // parameter id
    double value = 0.0;   // plain value
    void* cookie = nullptr;
    uint16_t space_id = CLAP_CORE_EVENT_SPACE_ID;   // change to test foreign event spaces
    uint16_t type = CLAP_EVENT_PARAM_VALUE;         // or ..._GESTURE_BEGIN/END, ..._PARAM_MOD
};

// An event the plug-in pushed to the output list (param value, gesture begin/end;
// other types are captured with their type and header only).
struct OutEvent {
    uint16_t type = 0;   // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN, _GESTURE_END, ...
    uint16_t space_id = 0;
    uint32_t size = 0;   // header.size as sent
    uint32_t time = 0;
    uint32_t flags = 0;
    clap_id id = CLAP_INVALID_ID;                                    // param id (value and gesture events)
    double value = 0.0;                                              // value events only
    int32_t note_id = -1, port_index = -1, channel = -1, key = -1;   // value events only
    void* cookie = nullptr;
};

// One process call. Buffers are per port, per channel; a port is described by
// in32[p] and/or in64[p] (either may be empty for that port). The number of input
// ports is max(in32.size(), in64.size()); the same for outputs.
struct ProcessArgs {
    uint32_t frames = 0;
    std::vector<std::vector<float*>> in32, out32;
    std::vector<std::vector<double*>> in64, out64;
    std::vector<ParamEvent> events;   // sorted by time by the caller
    int64_t steady_time = -1;         // -1: the instance's running counter
    bool null_in_events = false;      // pass a null in_events pointer (robustness tests)
    bool null_out_events = false;     // pass a null out_events pointer
    int out_capacity = -1;            // >= 0: the output list refuses events after this many
    uint64_t in_constant_mask = 0;    // every input port's constant_mask
    uint64_t out_constant_mask = 0;   // left in every output port's constant_mask before the call
};
struct ProcessResult {
    clap_process_status status = CLAP_PROCESS_ERROR;
    std::vector<OutEvent> events;              // output events, in push order
    uint32_t refused = 0;                      // pushes refused because of out_capacity
    std::vector<uint64_t> out_constant_mask;   // each output port's constant_mask after the call
};
// Runs plugin->process once. On an active instance processing is started first if
// it was not; on an inactive one the call still goes to the plug-in, to test how it
// copes. Advances in.steady_time by frames. Allocates (event lists, buffer records):
// time the plug-in with the raw ABI call when the host's own cost matters.
ProcessResult process(Instance& in, const ProcessArgs& a);

// Convenience for a single in and out port of 32-bit buffers: in[c] / out[c] per
// channel (in_channels / out_channels may differ, e.g. mono in, stereo out).
ProcessResult process_f32(Instance& in, const float* const* inputs, uint32_t in_channels,
                          float* const* outputs, uint32_t out_channels, uint32_t frames,
                          const std::vector<ParamEvent>& events = {});

// ---------------------------------------------------------------- parameters

struct ParamInfo {
    clap_id id = CLAP_INVALID_ID;
    uint32_t flags = 0;
    void* cookie = nullptr;
    std::string name;
    std::string module;
    double min = 0.0, max = 0.0, def = 0.0;
};

uint32_t param_count(const Instance& in);
bool param_info(const Instance& in, uint32_t index, ParamInfo* out);
std::vector<ParamInfo> param_list(const Instance& in);
// By exact name; if none, by case-insensitive name; if none, by a unique
// case-insensitive prefix. False when no or several parameters match.
bool find_param(const Instance& in, const std::string& name, ParamInfo* out);
bool find_param_by_id(const Instance& in, clap_id id, ParamInfo* out);
bool param_value(const Instance& in, clap_id id, double* out);
// value_to_text into a buffer of buf_size bytes (to test truncation); text is the
// NUL-terminated result.
bool value_to_text(const Instance& in, clap_id id, double value, std::string* text, uint32_t buf_size = 256);
bool text_to_value(const Instance& in, clap_id id, const std::string& text, double* out);
// params->flush with the given input events (may be run inactive or between blocks);
// returns the output events. null_out passes a null output list.
std::vector<OutEvent> params_flush(Instance& in, const std::vector<ParamEvent>& events,
                                   bool null_out = false);

// ---------------------------------------------------------------- state

// How the memory stream misbehaves (default: a perfect stream).
struct StreamFault {
    int64_t fail_after = -1;    // >= 0: after this many bytes every call fails
    int64_t fail_return = -1;   // what a failing call returns (-1 error, 0 "end"/refused)
    uint64_t max_chunk = 0;     // > 0: each call moves at most this many bytes (short reads/writes)
};
struct StreamLog {
    uint32_t calls = 0;   // read or write calls made by the plug-in
    uint64_t bytes = 0;   // bytes actually moved
};

// state->save into *out (what was written, also on failure); the plug-in's answer.
bool save_state(const Instance& in, std::string* out, const StreamFault& f = {}, StreamLog* log = nullptr);
// state->load from `data`; the plug-in's answer.
bool load_state(const Instance& in, const std::string& data, const StreamFault& f = {},
                StreamLog* log = nullptr);

// ---------------------------------------------------------------- audio ports

struct PortInfo {
    clap_id id = CLAP_INVALID_ID;
    std::string name;
    uint32_t flags = 0;
    uint32_t channel_count = 0;
    std::string port_type;   // "" when the plug-in gave null
    bool port_type_null = true;
    clap_id in_place_pair = CLAP_INVALID_ID;
};
uint32_t audio_port_count(const Instance& in, bool is_input);
bool audio_port_info(const Instance& in, uint32_t index, bool is_input, PortInfo* out);
std::vector<PortInfo> audio_ports(const Instance& in, bool is_input);

// One request of the configurable-audio-ports extension. port_type may be null.
struct PortRequest {
    bool is_input = true;
    uint32_t port_index = 0;
    uint32_t channel_count = 2;
    const char* port_type = nullptr;
};
// Both false when the plug-in offers neither "clap.configurable-audio-ports/1" nor
// "clap.configurable-audio-ports.draft1".
bool can_apply_ports(const Instance& in, const std::vector<PortRequest>& reqs);
bool apply_ports(const Instance& in, const std::vector<PortRequest>& reqs);

// ---------------------------------------------------------------- latency

// latency->get; 0 (and *has = false) when the plug-in lacks the extension.
uint32_t latency(const Instance& in, bool* has = nullptr);

// ---------------------------------------------------------------- presets

// What a host's preset indexer learns from a module's preset-discovery factory.
struct PresetProvider {
    std::string id, name, vendor;
};
struct PresetLocation {
    uint32_t flags = 0;
    std::string name;
    uint32_t kind = 0;      // CLAP_PRESET_DISCOVERY_LOCATION_FILE or _PLUGIN
    std::string location;   // "" when the provider gave null
    bool location_null = true;
};
struct PresetFiletype {
    std::string name, description, extension;
};
struct PresetSoundpack {
    uint32_t flags = 0;
    std::string id, name, description, vendor;
};
// One preset as the metadata receiver saw it.
struct PresetInfo {
    std::string provider;   // the provider that reported it
    uint32_t location_kind = 0;
    std::string location;   // the location crawled ("" for the plug-in's own)
    std::string name, load_key;
    std::vector<std::string> plugin_ids;   // "abi:id", e.g. "clap:com.example.plugin"
    uint32_t flags = 0;
    bool flags_set = false;
    std::vector<std::string> creators;
    std::string description;
    std::vector<std::string> features;
    std::string soundpack;
};
struct PresetCrawl {
    const char* factory_id = nullptr;   // the factory id the module answered (null: none)
    std::vector<PresetProvider> providers;
    std::vector<PresetLocation> locations;
    std::vector<PresetFiletype> filetypes;
    std::vector<PresetSoundpack> soundpacks;
    std::vector<PresetInfo> presets;
    std::vector<std::string> errors;   // init or get_metadata failures, receiver on_error texts
};

// Crawls the module's presets the way a host's indexer does: the preset-discovery
// factory ("clap.preset-discovery-factory/2", else the draft id), each provider created
// with an indexer and initialised (it declares its file types, locations and sound
// packs), then get_metadata with a metadata receiver for every location (a file location
// that is a directory is walked for files of the declared types), then the provider
// destroyed. False when the module has no preset-discovery factory.
bool crawl_presets(const Module& m, PresetCrawl* out);

// Loads a preset through the plug-in's "clap.preset-load/2" (or its draft id); the
// plug-in's answer, false when it lacks the extension. location may be null.
bool load_preset(const Instance& in, uint32_t location_kind, const char* location,
                 const std::string& load_key);

// Loads the plug-in's own preset (location kind PLUGIN) whose name or load key is `name`
// (exact, else case-insensitive), found by crawling the instance's module. False with a
// one-line reason in *err.
bool load_preset_by_name(const Instance& in, const std::string& name, std::string* err = nullptr);

}   // namespace clh
