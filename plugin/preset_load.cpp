// The preset-load extension: loading a factory preset is a state load of its text. A
// preset says nothing about the player's measured input peak (the state key of the
// measured reference), so the load carries the current measurement over instead of
// restarting it, as a project state without that key would; a preset that names the key
// sets it like a state does. The plug-in changed the values on its own here (the host
// only named the preset), so the host is asked to rescan them.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "plugin/extensions.h"
#include "plugin/host_notify.h"
#include "plugin/log.h"
#include "plugin/presets.h"
#include "plugin/state.h"
#include "plugin/state_text.h"

namespace {

// True when the state text has a line for `key`.
bool namesKey(const char* text, int key) {
    char prefix[16];
    char* end = std::to_chars(prefix, prefix + sizeof prefix - 1, key).ptr;
    *end++ = '=';
    const size_t n = size_t(end - prefix);
    for (const char* line = text; *line;) {
        if (!std::strncmp(line, prefix, n)) return true;
        const char* nl = std::strchr(line, '\n');
        if (!nl) break;
        line = nl + 1;
    }
    return false;
}

// The state text the preset stands for in this instance.
std::string stateOf(const FactoryPreset& preset, const Plugin& p) {
    std::string text = preset.state;
    if (!namesKey(preset.state, k70::STATE_KEY_REF_PEAK)) {
        char line[STATE_LINE_CAPACITY];
        text.append(line, writeStateLine(k70::STATE_KEY_REF_PEAK, p.refPeak.load(), line));
    }
    return text;
}

struct TextStream {
    const std::string* text;
    size_t pos = 0;
};

int64_t ts_read(const clap_istream_t* s, void* buf, uint64_t size) {
    auto* t = static_cast<TextStream*>(s->ctx);
    const size_t n = std::min<size_t>(size_t(size), t->text->size() - t->pos);
    std::memcpy(buf, t->text->data() + t->pos, n);
    t->pos += n;
    return int64_t(n);
}

const clap_host_preset_load_t* hostPresetLoad(const Plugin& p) {
    if (!p.host || !p.host->get_extension) return nullptr;
    for (const char* id : {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT})
        if (const void* ext = p.host->get_extension(p.host, id))
            return static_cast<const clap_host_preset_load_t*>(ext);
    return nullptr;
}

bool pre_from_location(const clap_plugin_t* plugin, uint32_t kind, const char* location, const char* key) {
    Plugin& p = *self(plugin);
    const clap_host_preset_load_t* host = hostPresetLoad(p);
    auto fail = [&](const char* msg) {
        hostLog(p, CLAP_LOG_ERROR, "preset %s not loaded: %s", key ? key : "(none)", msg);
        if (host && host->on_error) host->on_error(p.host, kind, location, key, 0, msg);
        return false;
    };
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
        return fail("the plug-in's presets are inside the plug-in");
    const FactoryPreset* preset = findFactoryPreset(key);
    if (!preset) return fail("no factory preset has this load key");
    try {
        const std::string text = stateOf(*preset, p);
        TextStream ts{&text};
        const clap_istream_t stream = {&ts, ts_read};
        bool changed = false;
        if (!loadState(p, &stream, &changed)) return fail("its settings did not load");
        if (changed) rescanValues(p);
    } catch (...) {   // no memory for the text: nothing was loaded
        return fail(exceptionText());
    }
    if (host && host->loaded) host->loaded(p.host, kind, location, key);
    return true;
}

}   // namespace

const clap_plugin_preset_load_t EXT_PRESET_LOAD = {pre_from_location};
