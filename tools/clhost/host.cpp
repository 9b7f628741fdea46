// The host side of the ABI: clap_host_t and the host extensions "clap.params",
// "clap.timer-support", "clap.gui", "clap.latency", "clap.state", "clap.log" and
// "clap.preset-load/2". Every call the plug-in makes is appended to Host::calls so tests
// can check what was asked.
#include "clhost/clhost.h"

#include <algorithm>
#include <cstring>

namespace clh {

namespace {

// Gives the plug-in a filled clap_host_t whose callbacks write down what it asked for. init_host
// stores the Host's address in host_data and H turns it back into the Host inside a callback, so
// init_host has to run before the plug-in sees the struct. The callbacks change calls, timers and
// ext_queries under Host::mu, and the readers at the end return copies or a count under the same
// lock. Which of the constant extension tables the plug-in can reach is decided in h_get_extension
// from the HostOptions.
Host& H(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

// Takes mu itself. std::mutex is not recursive, so code that already holds it, such as
// ht_register, must push to calls directly. A null text is stored as an empty string.
void record(const clap_host_t* h, CallKind k, uint32_t a = 0, uint32_t b = 0, const char* text = nullptr) {
    Host& host = H(h);
    std::lock_guard<std::mutex> lk(host.mu);
    host.calls.push_back(HostCall{k, a, b, text ? text : ""});
}

void CLAP_ABI h_request_restart(const clap_host_t* h) { record(h, CallKind::RequestRestart); }
void CLAP_ABI h_request_process(const clap_host_t* h) { record(h, CallKind::RequestProcess); }
void CLAP_ABI h_request_callback(const clap_host_t* h) { record(h, CallKind::RequestCallback); }

void CLAP_ABI hp_rescan(const clap_host_t* h, clap_param_rescan_flags f) {
    record(h, CallKind::ParamsRescan, f);
}
void CLAP_ABI hp_clear(const clap_host_t* h, clap_id id, clap_param_clear_flags f) {
    record(h, CallKind::ParamsClear, id, f);
}
void CLAP_ABI hp_request_flush(const clap_host_t* h) { record(h, CallKind::ParamsRequestFlush); }

const clap_host_params_t HOST_PARAMS = {hp_rescan, hp_clear, hp_request_flush};

// Picks the id and stores the timer under one lock, so two threads registering at once cannot get
// the same id. The period is only stored: a timer fires when fire_timers is called.
bool CLAP_ABI ht_register(const clap_host_t* h, uint32_t period_ms, clap_id* id) {
    Host& host = H(h);
    std::lock_guard<std::mutex> lk(host.mu);
    // Without a place to put the id the request is refused, but it is still logged, with
    // CLAP_INVALID_ID, and next_timer_id stays as it was.
    if (!id) {
        host.calls.push_back(HostCall{CallKind::TimerRegister, period_ms, CLAP_INVALID_ID, {}});
        return false;
    }
    *id = host.next_timer_id++;
    host.timers.push_back(Timer{*id, period_ms});
    host.calls.push_back(HostCall{CallKind::TimerRegister, period_ms, *id, {}});
    return true;
}
bool CLAP_ABI ht_unregister(const clap_host_t* h, clap_id id) {
    Host& host = H(h);
    std::lock_guard<std::mutex> lk(host.mu);
    auto it =
        std::find_if(host.timers.begin(), host.timers.end(), [id](const Timer& t) { return t.id == id; });
    bool found = it != host.timers.end();
    if (found) host.timers.erase(it);
    // The second number tells whether the id was known: unregistering the same timer twice logs 1
    // and then 0.
    host.calls.push_back(HostCall{CallKind::TimerUnregister, id, found ? 1u : 0u, {}});
    return found;
}

const clap_host_timer_support_t HOST_TIMER = {ht_register, ht_unregister};

void CLAP_ABI hg_hints(const clap_host_t* h) { record(h, CallKind::GuiResizeHintsChanged); }
bool CLAP_ABI hg_resize(const clap_host_t* h, uint32_t w, uint32_t ht) {
    record(h, CallKind::GuiRequestResize, w, ht);
    // The answer is a fixed option, so a test can choose whether the request is granted.
    return H(h).opt.request_resize_result;
}
bool CLAP_ABI hg_show(const clap_host_t* h) {
    record(h, CallKind::GuiRequestShow);
    return H(h).opt.request_resize_result;
}
bool CLAP_ABI hg_hide(const clap_host_t* h) {
    record(h, CallKind::GuiRequestHide);
    return H(h).opt.request_resize_result;
}
void CLAP_ABI hg_closed(const clap_host_t* h, bool was_destroyed) {
    record(h, CallKind::GuiClosed, was_destroyed ? 1u : 0u);
}

const clap_host_gui_t HOST_GUI = {hg_hints, hg_resize, hg_show, hg_hide, hg_closed};

void CLAP_ABI hl_changed(const clap_host_t* h) { record(h, CallKind::LatencyChanged); }
const clap_host_latency_t HOST_LATENCY = {hl_changed};

void CLAP_ABI hs_mark_dirty(const clap_host_t* h) { record(h, CallKind::StateMarkDirty); }
const clap_host_state_t HOST_STATE = {hs_mark_dirty};

void CLAP_ABI hlog_log(const clap_host_t* h, clap_log_severity severity, const char* msg) {
    record(h, CallKind::Log, static_cast<uint32_t>(severity), 0, msg);
}
const clap_host_log_t HOST_LOG = {hlog_log};

void CLAP_ABI hpl_on_error(const clap_host_t* h, uint32_t kind, const char*, const char* key,
                           int32_t os_error, const char* msg) {
    const std::string text = std::string(key ? key : "") + ": " + (msg ? msg : "");
    // The error number is stored unsigned, so -1 appears as 4294967295 and has to be cast back to
    // int32_t. The text joins key and message: "a" and "b" give "a: b", and two nulls give ": ".
    record(h, CallKind::PresetLoadError, kind, static_cast<uint32_t>(os_error), text.c_str());
}
void CLAP_ABI hpl_loaded(const clap_host_t* h, uint32_t kind, const char*, const char* key) {
    record(h, CallKind::PresetLoaded, kind, 0, key);
}
const clap_host_preset_load_t HOST_PRESET_LOAD = {hpl_on_error, hpl_loaded};

const void* CLAP_ABI h_get_extension(const clap_host_t* h, const char* id) {
    if (!h || !id) return nullptr;
    Host& host = H(h);
    {
        std::lock_guard<std::mutex> lk(host.mu);
        // Logged before the options are looked at, so questions answered with null are listed too.
        host.ext_queries.emplace_back(id);
    }
    const HostOptions& o = host.opt;
    if (o.offer_params && !std::strcmp(id, CLAP_EXT_PARAMS)) return &HOST_PARAMS;
    if (o.offer_timer_support && !std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &HOST_TIMER;
    if (o.offer_gui && !std::strcmp(id, CLAP_EXT_GUI)) return &HOST_GUI;
    if (o.offer_latency && !std::strcmp(id, CLAP_EXT_LATENCY)) return &HOST_LATENCY;
    if (o.offer_state && !std::strcmp(id, CLAP_EXT_STATE)) return &HOST_STATE;
    if (o.offer_log && !std::strcmp(id, CLAP_EXT_LOG)) return &HOST_LOG;
    // Both ids lead to the same table, so a plug-in that knows just one of them still gets the
    // extension.
    if (o.offer_preset_load &&
        (!std::strcmp(id, CLAP_EXT_PRESET_LOAD) || !std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT)))
        return &HOST_PRESET_LOAD;
    return nullptr;
}

}   // namespace

// The struct ends up holding pointers into h itself, so h must stay at its address, and its option
// strings unchanged, for as long as the plug-in may read them.
void init_host(Host& h, const HostOptions& opt) {
    h.opt = opt;
    h.clap = clap_host_t{};
    h.clap.clap_version = clap_version_t K70_CLAP_VERSION_INIT;
    h.clap.host_data = &h;
    // Taken from the copy in h.opt and not from opt, because the caller's options may be gone
    // while the plug-in still reads the name.
    h.clap.name = h.opt.name.c_str();
    h.clap.vendor = h.opt.vendor.c_str();
    h.clap.url = "";
    h.clap.version = h.opt.version.c_str();
    h.clap.get_extension = h_get_extension;
    h.clap.request_restart = h_request_restart;
    h.clap.request_process = h_request_process;
    h.clap.request_callback = h_request_callback;
}

// Returns a copy, so the caller can walk through it without the lock while the plug-in goes on
// adding calls.
std::vector<HostCall> calls(const Host& h) {
    std::lock_guard<std::mutex> lk(h.mu);
    return h.calls;
}

size_t count_calls(const Host& h, CallKind k) {
    std::lock_guard<std::mutex> lk(h.mu);
    return std::count_if(h.calls.begin(), h.calls.end(), [k](const HostCall& c) { return c.kind == k; });
}

void clear_calls(Host& h) {
    std::lock_guard<std::mutex> lk(h.mu);
    h.calls.clear();
}

std::vector<Timer> timers(const Host& h) {
    std::lock_guard<std::mutex> lk(h.mu);
    return h.timers;
}

}   // namespace clh
