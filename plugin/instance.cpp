// Creating, activating and destroying an instance, and the extension lookup.
#include "plugin/instance.h"

#include <cmath>
#include <cstring>
#include <new>

#include "model/paclip.h"
#include "model/ycore.h"
#include "plugin/extensions.h"
#include "plugin/log.h"
#include "plugin/params.h"
#include "plugin/presets.h"

k70::YSetting Plugin::target() const {
    double p[k70::N_PARAMS];
    for (int i = 0; i < k70::N_PARAMS; ++i) p[i] = param[i].load();
    return k70::settingFromParams(p);
}

namespace {

bool pl_init(const clap_plugin_t*) { return true; }

void destroyCores(Plugin& p) {
    for (auto*& c : p.core) {
        delete c;
        c = nullptr;
    }
}

void pl_destroy(const clap_plugin_t* plugin) {
    Plugin* p = self(plugin);
    unregisterTimer(*p);
    closeEditorAndDisplay(*p);
    destroyCores(*p);
    delete p;
}

uint32_t g_latency(const clap_plugin_t* plugin);

bool pl_activate(const clap_plugin_t* plugin, double sampleRate, uint32_t, uint32_t maxFrames) {
    Plugin& p = *self(plugin);
    // A rate the host cannot mean (zero, negative, not a number) would make every
    // filter and time constant meaningless: refuse to activate rather than run it.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return false;
    try {
        p.sampleRate = sampleRate;
        destroyCores(p);
        p.core[0] = new k70::YCore(sampleRate);
        p.core[1] = new k70::YCore(sampleRate);
        p.core[1]->twin = p.core[0];   // the right channel copies the left one's compiles
        p.dirty.store(true);
        p.core1Synced = false;
        p.bufL.assign(size_t(maxFrames) + 16, 0.0f);
        p.bufR.assign(size_t(maxFrames) + 16, 0.0f);
        p.refSeq.assign(size_t(maxFrames) + 16, 0.0);
        g_latency(plugin);
        return true;
    } catch (...) {
        hostLog(p, CLAP_LOG_ERROR, "activation at %.0f Hz for blocks of up to %u frames failed: %s",
                sampleRate, maxFrames, exceptionText());
        destroyCores(p);
        return false;
    }
}

void pl_deactivate(const clap_plugin_t* plugin) { destroyCores(*self(plugin)); }

bool pl_start(const clap_plugin_t* plugin) {
    self(plugin)->resetRequest.store(true);
    return true;
}

void pl_stop(const clap_plugin_t*) {}

void pl_reset(const clap_plugin_t* plugin) { self(plugin)->resetRequest.store(true); }

void pl_main(const clap_plugin_t*) {}

// The power-amp path's delay, the same whether the amp is on or off (so that switching it
// never moves the sound in time); it depends only on the sample rate, and activation works
// it out for the rate it activates at.
uint32_t g_latency(const clap_plugin_t* plugin) {
    Plugin& p = *self(plugin);
    if (p.latencyRate != p.sampleRate) {
        p.latencyFrames = uint32_t(k70::paLatency(p.sampleRate));
        p.latencyRate = p.sampleRate;
    }
    return p.latencyFrames;
}

const void* pl_ext(const clap_plugin_t*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &EXT_GUI;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_RENDER)) return &EXT_RENDER;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD)) return &EXT_PRESET_LOAD;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT)) return &EXT_PRESET_LOAD;
    return nullptr;
}

}   // namespace

const clap_plugin_latency_t EXT_LATENCY = {g_latency};

namespace {

bool r_hard(const clap_plugin_t*) { return false; }

bool r_set(const clap_plugin_t* plugin, clap_plugin_render_mode mode) {
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
    self(plugin)->offline.store(mode == CLAP_RENDER_OFFLINE);
    return true;
}

}   // namespace

const clap_plugin_render_t EXT_RENDER = {r_hard, r_set};

const clap_plugin_t* create(const clap_host_t* host, const char* id) {
    if (!id || std::strcmp(id, DESC.id) != 0) return nullptr;
    Plugin* p = new (std::nothrow) Plugin();
    if (!p) return nullptr;
    p->host = host;
    for (int i = 0; i < k70::N_PARAMS; ++i) p->param[i].store(PD[i].def);
    p->clap.desc = &DESC;
    p->clap.plugin_data = p;
    p->clap.init = pl_init;
    p->clap.destroy = pl_destroy;
    p->clap.activate = pl_activate;
    p->clap.deactivate = pl_deactivate;
    p->clap.start_processing = pl_start;
    p->clap.stop_processing = pl_stop;
    p->clap.reset = pl_reset;
    p->clap.process = pl_process;
    p->clap.get_extension = pl_ext;
    p->clap.on_main_thread = pl_main;
    return &p->clap;
}
