// The CLAP plug-in as the other editions (LV2, VST3) reach it: through its own entry and
// factory, like any CLAP host, so that every edition is the same instrument. These
// helpers are linked into the adapters only, never into the .clap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/clap12.h"

struct Plugin;

namespace selfhost {

// The longest block an edition activates the CLAP plug-in for when its host does not
// say.
constexpr uint32_t DEFAULT_MAX_BLOCK = 8192;

// Fills `host` as an adapter's CLAP host: it offers no extension and ignores the
// plug-in's requests (the adapter drives processing, flushes and the editor's ticks
// itself); host_data is `data`.
void fillHost(clap_host_t& host, void* data, const char* name);

// The CLAP plug-in's descriptor (the entry initialised on first use), or null.
const clap_plugin_descriptor_t* clapDescriptor();

// A new, initialised instance of the project's CLAP plug-in for `host` (which must
// outlive it), or null.
const clap_plugin_t* createClapPlugin(const clap_host_t* host);

// Sets the plug-in's main input to `in` and its main output to `out` channels (1 or 2
// each) through its configurable-audio-ports extension; false if it refuses.
bool configureChannels(const clap_plugin_t* plug, uint32_t in, uint32_t out);
inline bool configureChannels(const clap_plugin_t* plug, uint32_t channels) {
    return configureChannels(plug, channels, channels);
}

// Gives an instance one parameter value, outside processing, through its params
// extension's flush (an editor's model instance takes the host's values this way).
void flushValue(const clap_plugin_t* plug, clap_id id, double value);

// The plug-in's state text, through its state extension (false if it has none or the
// save fails).
bool saveStateText(const clap_plugin_t* plug, std::string& text);
// Loads a state text through the state extension; the plug-in's answer.
bool loadStateText(const clap_plugin_t* plug, const char* text, size_t size);

// The instance record behind a CLAP plug-in of this project.
inline Plugin& record(const clap_plugin_t* plug) { return *static_cast<Plugin*>(plug->plugin_data); }

// An editor instance shows the figures of the audio instance it stands beside (the
// power-amp peak, the load, the idle state, the measured input peak and the port
// layout), and passes its "measure again" click on to it (true when there was one).
void showLiveFigures(const Plugin& audio, Plugin& editor);
bool passMeasureAgain(Plugin& editor, Plugin& audio);

// The editor's size rules, from its gui extension: the aspect ratio it keeps (false
// when it keeps none), the size it takes for a width, and the largest size of its
// aspect ratio within w x h.
bool editorAspect(const clap_plugin_t* plug, uint32_t& aw, uint32_t& ah);
void editorSizeForWidth(const clap_plugin_t* plug, uint32_t w, int& fw, int& fh);
void fitEditorSize(const clap_plugin_t* plug, int w, int h, int& fw, int& fh);

}   // namespace selfhost
