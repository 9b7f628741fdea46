// The controller's interface tables: IEditController, each function a thin call into
// controller.h, and IUnitInfo, which offers the factory presets as the root unit's one
// program list.
#include <cstddef>
#include <cstring>

#include "plugin/presets.h"
#include "plugin/self_host.h"
#include "vst3/instance.h"
#include "vst3/programs.h"
#include "vst3/view.h"

namespace k70vst3 {

namespace {

// Each function must recover the instance with the offset of the field its own table hangs on:
// self is the address of that pointer inside Interfaces, and instanceOf uses the offset to find
// the record and its owner. A function written with CONTROLLER but placed in UNITS_VTBL would read
// owner from the wrong address.
constexpr size_t CONTROLLER = offsetof(Interfaces, controller);
constexpr size_t UNITS = offsetof(Interfaces, units);

Controller& ctrlOf(void* self) { return instanceOf<CONTROLLER>(self)->ctrl; }

// ---------------------------------------------------------------- IEditController

v3_result initialize(void* self, v3_funknown** context) {
    // Shares the initialized flag with the component's table, so a second call returns V3_OK and
    // neither keeps nor references the context passed with it.
    return instanceInitialize(instanceOf<CONTROLLER>(self), context);
}
// Whichever table's terminate comes first deactivates the audio side and drops the handler and the
// host context; the other then finds initialized false and does nothing.
v3_result terminate(void* self) { return instanceTerminate(instanceOf<CONTROLLER>(self)); }

v3_result setComponentState(void* self, v3_bstream** stream) {
    return ctrlSetComponentState(ctrlOf(self), stream);
}
// Everything is in the component's state: the controller keeps nothing of its own.
v3_result setState(void*, v3_bstream**) { return V3_OK; }
// Succeeds without writing to the stream, which matches a setState that reads nothing back.
v3_result getState(void*, v3_bstream**) { return V3_OK; }
int32_t paramCount(void* self) { return ctrlParamCount(ctrlOf(self)); }
v3_result paramInfo(void* self, int32_t index, v3_param_info* info) {
    return ctrlParamInfo(ctrlOf(self), index, info);
}
v3_result valueToText(void* self, v3_param_id id, double normalized, v3_str_128 text) {
    return ctrlValueToText(ctrlOf(self), id, normalized, text);
}
v3_result textToValue(void* self, v3_param_id id, int16_t* text, double* normalized) {
    return ctrlTextToValue(ctrlOf(self), id, text, normalized);
}
double toPlainValue(void* self, v3_param_id id, double normalized) {
    return ctrlToPlain(ctrlOf(self), id, normalized);
}
double toNormalizedValue(void* self, v3_param_id id, double plain) {
    return ctrlToNormalized(ctrlOf(self), id, plain);
}
double getNormalized(void* self, v3_param_id id) { return ctrlGetNormalized(ctrlOf(self), id); }
v3_result setNormalized(void* self, v3_param_id id, double normalized) {
    return ctrlSetNormalized(ctrlOf(self), id, normalized);
}
v3_result setHandler(void* self, v3_component_handler** handler) {
    return ctrlSetHandler(ctrlOf(self), handler);
}
v3_plugin_view** createView(void* self, const char* name) {
    // A null name passes as a request for the editor; any other view name gets no view.
    if (name && std::strcmp(name, EDITOR_VIEW) != 0) return nullptr;
    return viewCreate(instanceOf<CONTROLLER>(self));
}

// ---------------------------------------------------------------- IUnitInfo

int32_t unitCount(void*) { return 1; }

v3_result unitInfo(void*, int32_t index, v3_unit_info* info) {
    if (index != 0 || !info) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->id = ROOT_UNIT;
    info->parent_unit_id = NO_PARENT_UNIT;
    const clap_plugin_descriptor_t* d = selfhost::clapDescriptor();
    toUtf16(d ? d->name : "", info->name, 128);
    // Follows the same test as programListCount, so the unit never refers to a list that isn't
    // offered; -1 means no list.
    info->program_list_id = programs().count() > 0 ? PROGRAM_LIST_ID : -1;
    return V3_OK;
}

int32_t programListCount(void*) { return programs().count() > 0 ? 1 : 0; }

v3_result programListInfo(void*, int32_t index, v3_program_list_info* info) {
    if (index != 0 || !info || programs().count() == 0) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->id = PROGRAM_LIST_ID;
    toUtf16("Factory presets", info->name, 128);
    info->programCount = programs().count();
    return V3_OK;
}

v3_result programName(void*, int32_t list, int32_t index, v3_str_128 name) {
    const ProgramTable& t = programs();
    // The range check has to come before the cast below: with 3 presets, 0 to 2 pass, while 3 and
    // -1 are refused, and -1 as size_t would be a huge index.
    if (list != PROGRAM_LIST_ID || index < 0 || index >= t.count() || !name) return V3_INVALID_ARG;
    toUtf16(t.presets[size_t(index)]->name, name, 128);
    return V3_OK;
}

v3_result programInfo(void*, int32_t, int32_t, const char*, v3_str_128) { return V3_FALSE; }
v3_result hasPitchNames(void*, int32_t, int32_t) { return V3_FALSE; }
v3_result pitchName(void*, int32_t, int32_t, int16_t, v3_str_128) { return V3_FALSE; }
int32_t selectedUnit(void*) { return ROOT_UNIT; }
// Nothing is stored, since selectedUnit reports the root whatever was selected before.
v3_result selectUnit(void*, int32_t id) { return id == ROOT_UNIT ? V3_OK : V3_INVALID_ARG; }
// The media type, direction, bus and channel are ignored, so even a bus that doesn't exist maps to
// the root unit.
v3_result unitByBus(void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) {
    if (!unit) return V3_INVALID_ARG;
    *unit = ROOT_UNIT;
    return V3_OK;
}
v3_result programData(void*, int32_t, int32_t, v3_bstream**) { return V3_NOT_IMPLEMENTED; }

}   // namespace

// Entries are matched by position, and the host calls by slot. toPlainValue and toNormalizedValue
// have the same signature, as do setState and getState, so swapping them would compile and
// misbehave silently.
const v3_edit_controller_cpp CONTROLLER_VTBL = {
    unknownOf<CONTROLLER>(),
    {initialize, terminate},
    {setComponentState, setState, getState, paramCount, paramInfo, valueToText, textToValue, toPlainValue,
     toNormalizedValue, getNormalized, setNormalized, setHandler, createView},
};

// unknownOf gives this table the instance's shared reference count, so a host holding only
// IUnitInfo still keeps the whole instance alive.
const v3_unit_information_cpp UNITS_VTBL = {
    unknownOf<UNITS>(),
    {unitCount, unitInfo, programListCount, programListInfo, programName, programInfo, hasPitchNames,
     pitchName, selectedUnit, selectUnit, unitByBus, programData},
};

}   // namespace k70vst3
