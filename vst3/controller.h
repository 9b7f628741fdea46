// The controller side of the VST3 edition (IEditController and IUnitInfo): the host's
// view of the parameters, kept in an instance of the CLAP plug-in of its own that is
// never activated, as the LV2 edition's editor keeps its own. That instance is the
// model the editor (view.h) shows and changes; what the editor changes leaves it as
// CLAP output events and reaches the host as beginEdit / performEdit / endEdit.
//
// Values the host sets here (setParamNormalized, setComponentState) are the host's own:
// the host is not told of them again. Only a value change the plug-in makes itself (a
// factory preset chosen as a program) is announced with restartComponent, and what the
// player changes in the editor marks the project modified (IComponentHandler2::setDirty).
#pragma once

#include <cstdint>

#include "vst3/abi.h"
#include "vst3/params.h"

struct Plugin;

namespace k70vst3 {

struct Processor;

struct Controller {
    clap_host_t host{};
    const clap_plugin_t* plug = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_preset_load_t* presetLoad = nullptr;
    ParamMap map;
    Processor* audio = nullptr;                 // the audio side of the same component
    v3_component_handler** handler = nullptr;   // referenced while held
    int32_t program = -1;                       // the last program chosen, -1 before any
    clap_output_events_t out{};
};

bool ctrlInit(Controller& c, Processor& audio);
void ctrlFree(Controller& c);

v3_result ctrlSetComponentState(Controller& c, v3_bstream** stream);
int32_t ctrlParamCount(const Controller& c);
v3_result ctrlParamInfo(const Controller& c, int32_t index, v3_param_info* info);
v3_result ctrlValueToText(const Controller& c, uint32_t id, double normalized, int16_t* text);
v3_result ctrlTextToValue(const Controller& c, uint32_t id, const int16_t* text, double* normalized);
double ctrlToPlain(const Controller& c, uint32_t id, double normalized);
double ctrlToNormalized(const Controller& c, uint32_t id, double plain);
double ctrlGetNormalized(const Controller& c, uint32_t id);
v3_result ctrlSetNormalized(Controller& c, uint32_t id, double normalized);
v3_result ctrlSetHandler(Controller& c, v3_component_handler** handler);

// What the editor changed since the last call, to the host (main thread).
void ctrlFlushEditor(Controller& c);

// The model instance's record, for the editor's live figures.
Plugin& ctrlRecord(const Controller& c);

}   // namespace k70vst3
