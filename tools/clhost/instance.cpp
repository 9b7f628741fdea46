// Creating, initialising and destroying one plug-in instance, and its life cycle:
// activate, start/stop processing, reset, main-thread callback and timers.
#include "clhost/clhost.h"

namespace clh {

// Builds an Instance around one plug-in and takes it through the CLAP life cycle. create_instance
// sets up the host, creates and initialises the plug-in and caches its extension pointers, where
// null means not offered. The flags active and processing record how far the plug-in has got. The
// life-cycle functions check and update them, and the destructor reads them to undo the steps
// still open, in reverse order, before destroy.
Instance::~Instance() {
    if (!plugin) return;
    if (processing) plugin->stop_processing(plugin);
    if (active) plugin->deactivate(plugin);
    plugin->destroy(plugin);
    plugin = nullptr;
}

InstancePtr create_instance(const ModulePtr& m, const std::string& id, const HostOptions& opt,
                            std::string* err) {
    if (!m || !m->factory) {
        if (err) *err = "no plug-in module";
        return nullptr;
    }
    const clap_plugin_descriptor_t* d = find_descriptor(*m, id);
    if (!d) {
        if (err)
            *err = id.empty() ? "the plug-in file offers no plug-in"
                              : "the plug-in file has no plug-in with id " + id;
        return nullptr;
    }
    InstancePtr in(new Instance);
    // The instance holds a share of the module, so the entry's deinit cannot run while the plug-in
    // exists: members are released after the destructor body has called destroy.
    in->module = m;
    init_host(in->host, opt);
    // Passes d->id and not id, since id may be empty, in which case find_descriptor picked the
    // first descriptor that has an id.
    const clap_plugin_t* p = m->factory->create_plugin(m->factory, &in->host.clap, d->id);
    if (!p) {
        if (err) *err = std::string("create_plugin failed for ") + d->id;
        return nullptr;
    }
    if (!p->init(p)) {
        // in->plugin is not set yet, so ~Instance will not destroy this plug-in and it has to be
        // done here.
        p->destroy(p);
        if (err) *err = std::string("plug-in init failed for ") + d->id;
        return nullptr;
    }
    in->plugin = p;
    in->host.plugin = p;
    // Asked only after init has succeeded, because CLAP forbids get_extension before that.
    auto ext = [p](const char* x) { return p->get_extension(p, x); };
    in->params = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
    in->state = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
    in->audio_ports = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
    in->config_ports_id = CLAP_EXT_CONFIGURABLE_AUDIO_PORTS;
    in->config_ports =
        static_cast<const clap_plugin_configurable_audio_ports_t*>(ext(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    if (!in->config_ports) {
        // The compat id is tried only when the first gave nothing. config_ports_id names the id
        // that was answered, or is null if neither was.
        in->config_ports_id = CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT;
        in->config_ports = static_cast<const clap_plugin_configurable_audio_ports_t*>(
            ext(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
    }
    if (!in->config_ports) in->config_ports_id = nullptr;
    in->latency = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
    in->timer_support = static_cast<const clap_plugin_timer_support_t*>(ext(CLAP_EXT_TIMER_SUPPORT));
    in->gui = static_cast<const clap_plugin_gui_t*>(ext(CLAP_EXT_GUI));
    for (const char* id : {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT}) {
        in->preset_load = static_cast<const clap_plugin_preset_load_t*>(ext(id));
        if (in->preset_load) {
            in->preset_load_id = id;
            break;
        }
    }
    return in;
}

InstancePtr open_instance(const std::string& path, const std::string& id, const HostOptions& opt,
                          std::string* err) {
    ModulePtr m = load_module(path, err);
    if (!m) return nullptr;
    // If this fails, m is the last owner unless another instance shares the module, and letting go
    // of it unloads the entry.
    return create_instance(m, id, opt, err);
}

const void* extension(const Instance& in, const char* id) {
    return in.plugin ? in.plugin->get_extension(in.plugin, id) : nullptr;
}

bool set_render_offline(const Instance& in, bool offline) {
    const auto* r = static_cast<const clap_plugin_render_t*>(extension(in, CLAP_EXT_RENDER));
    return r && r->set && r->set(in.plugin, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
}

bool activate(Instance& in, double sample_rate, uint32_t min_frames, uint32_t max_frames) {
    if (!in.plugin) return false;
    // CLAP does not allow activating an active plug-in, so new settings need a deactivate first.
    // If the activation then fails, the instance stays inactive and does not return to the old
    // settings.
    if (in.active) deactivate(in);
    if (!in.plugin->activate(in.plugin, sample_rate, min_frames, max_frames)) return false;
    in.active = true;
    in.sample_rate = sample_rate;
    in.max_frames = max_frames;
    in.steady_time = 0;
    return true;
}

void deactivate(Instance& in) {
    if (!in.plugin || !in.active) return;
    // Processing has to end before deactivate; the call does nothing if it was not running.
    stop_processing(in);
    in.plugin->deactivate(in.plugin);
    in.active = false;
}

bool start_processing(Instance& in) {
    if (!in.plugin || !in.active) return false;
    if (in.processing) return true;
    // A refusal leaves processing false, so no stop_processing follows for a start that never
    // happened.
    in.processing = in.plugin->start_processing(in.plugin);
    return in.processing;
}

void stop_processing(Instance& in) {
    if (!in.plugin || !in.processing) return;
    in.plugin->stop_processing(in.plugin);
    in.processing = false;
}

void reset(Instance& in) {
    if (in.plugin && in.active) in.plugin->reset(in.plugin);
}

void on_main_thread(Instance& in) {
    if (in.plugin) in.plugin->on_main_thread(in.plugin);
}

// Fires each registered timer once per call, whatever its period: timers of 10 ms and 500 ms both
// fire and the result is 2.
int fire_timers(Instance& in) {
    if (!in.plugin || !in.timer_support) return 0;
    // A copy: on_timer may register or unregister timers.
    std::vector<Timer> ts = timers(in.host);
    for (const Timer& t : ts) in.timer_support->on_timer(in.plugin, t.id);
    return static_cast<int>(ts.size());
}

uint32_t latency(const Instance& in, bool* has) {
    // Lets the caller tell a missing extension from a real latency of 0, as both return 0.
    if (has) *has = in.latency != nullptr;
    return in.latency ? in.latency->get(in.plugin) : 0;
}

}   // namespace clh
