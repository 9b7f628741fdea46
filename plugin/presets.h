// The factory presets as CLAP offers them: the preset-discovery factory beside the plug-in
// factory, through which a host's browser lists them, and the instance's preset-load
// extension, which loads one of them by its load key.
#pragma once

#include "assets/presets.h"
#include "plugin/plugin.h"

extern const clap_preset_discovery_factory_t PRESET_DISCOVERY_FACTORY;
extern const clap_plugin_preset_load_t EXT_PRESET_LOAD;

// The factory preset with this load key, or null.
const FactoryPreset* findFactoryPreset(const char* key);
