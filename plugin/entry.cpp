// The shared object's one exported symbol, its factory and the descriptor.
#include <cstring>

#include "k70_version.h"
#include "plugin/instance.h"
#include "plugin/presets.h"

namespace {

// The host reads this list up to the null entry, so new features go before it.
const char* FEATURES[] = {"audio-effect", "equalizer", "stereo", nullptr};

bool entry_init(const char*) { return true; }
void entry_deinit() {}

uint32_t fac_count(const clap_plugin_factory_t*) { return 1; }

// Index 0 is the only valid one, to agree with fac_count.
const clap_plugin_descriptor_t* fac_desc(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &DESC : nullptr;
}

// Gives null unless id equals DESC.id; otherwise the caller owns the instance and frees it through
// its destroy callback.
const clap_plugin_t* fac_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    return create(host, id);
}

const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, fac_create};

const void* entry_factory(const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
    // The factory presets; the draft id names the same interface.
    if (!std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID)) return &PRESET_DISCOVERY_FACTORY;
    if (!std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT)) return &PRESET_DISCOVERY_FACTORY;
    return nullptr;
}

}   // namespace

// Filled by position, so the values must keep the CLAP struct's field order.
const clap_plugin_descriptor_t DESC = {
    K70_CLAP_VERSION_INIT,
    K70_PLUGIN_ID,
    "Corvane K70-II Bass Amp",
    "Ferrowick",
    "",
    "",
    "",
    K70_VERSION,
    "PA board (tone controls, volume, 5-band EQ) from the 1979 service manual, with MA board power amp "
    "clipping and 15\" speaker",
    FEATURES,
};

// Hosts look this symbol up by its C name, so neither the name nor the C linkage can change.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    K70_CLAP_VERSION_INIT,
    entry_init,
    entry_deinit,
    entry_factory,
};
