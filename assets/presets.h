// The factory presets, compiled into the plug-in from assets/presets (catalogue.txt and
// one state text per preset).
#pragma once

struct FactoryPreset {
    const char* key;           // load key, the same in every release: hosts store it
    const char* name;          // as a player reads it in a preset browser
    const char* description;   // one line
    const char* const* tags;   // null-terminated: clean, warm, driven, bright, ...
    const char* state;         // the settings, a state text as the plug-in saves it
};

extern const FactoryPreset FACTORY_PRESETS[];
extern const unsigned FACTORY_PRESET_COUNT;
