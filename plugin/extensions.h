// The extension tables the instance hands out, and the editor hooks the instance's
// teardown needs.
#pragma once

#include <string>

#include "plugin/plugin.h"

extern const clap_plugin_params_t EXT_PARAMS;
extern const clap_plugin_state_t EXT_STATE;
extern const clap_plugin_audio_ports_t EXT_PORTS;
extern const clap_plugin_configurable_audio_ports_t EXT_CAP;
extern const clap_plugin_latency_t EXT_LATENCY;
extern const clap_plugin_render_t EXT_RENDER;
extern const clap_plugin_gui_t EXT_GUI;
extern const clap_plugin_timer_support_t EXT_TIMER;

// Closes an editor that is still open and the instance's X connection (destroy).
void closeEditorAndDisplay(Plugin& p);
// The editor's status line: load, sample rate, what the ports are, idle.
std::string statusText(const Plugin& p);
// Unregisters the editor's host timer if one is registered.
void unregisterTimer(Plugin& p);

// The process callback.
clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process);
