#include "vst3/controller.h"

#include <cstring>
#include <string>

#include "plugin/presets.h"
#include "plugin/self_host.h"
#include "plugin/state_text.h"
#include "vst3/processor.h"
#include "vst3/programs.h"
#include "vst3/stream.h"

namespace k70vst3 {

namespace {

HandlerVtbl* handlerOf(const Controller& c) { return c.handler ? &vtbl<HandlerVtbl>(c.handler) : nullptr; }

// Sets one parameter of the model instance, and of the audio side while that is not
// active.
void setModel(Controller& c, uint32_t id, double plain) {
    selfhost::flushValue(c.plug, id, plain);
    procSetWhileInactive(*c.audio, id, plain);
}

// The editor's events, from the model instance's output list to the host.
bool toHost(const clap_output_events_t* list, const clap_event_header_t* h) {
    Controller& c = *static_cast<Controller*>(list->ctx);
    if (h->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    HandlerVtbl* hv = handlerOf(c);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
        auto v = reinterpret_cast<const clap_event_param_value_t*>(h);
        const ParamRange* r = c.map.find(v->param_id);
        if (!r) return true;
        procSetWhileInactive(*c.audio, v->param_id, v->value);
        if (hv) hv->handler.perform_edit(c.handler, v->param_id, toNormalized(*r, v->value));
    } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
        auto g = reinterpret_cast<const clap_event_param_gesture_t*>(h);
        if (!hv || !c.map.find(g->param_id)) return true;
        if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) hv->handler.begin_edit(c.handler, g->param_id);
        else hv->handler.end_edit(c.handler, g->param_id);
    }
    return true;
}

// The model instance's host: the one thing it asks of it is clap.state's mark_dirty,
// which the editor sends when the player changes something (a value, or "measure
// again", which restarts the saved input reference). A VST3 host hears of that through
// IComponentHandler2::setDirty, where it offers it, so that the project counts as
// modified at once; values reach it as edits besides.
void markDirty(const clap_host_t* h) {
    const Controller& c = *static_cast<const Controller*>(h->host_data);
    if (!c.handler) return;
    void* obj = nullptr;
    if (vtbl<v3_funknown>(c.handler).query_interface(c.handler, v3_component_handler2_iid, &obj) != V3_OK || !obj)
        return;
    vtbl<Handler2Vtbl>(obj).handler2.set_dirty(obj, 1);
    vtbl<v3_funknown>(obj).unref(obj);
}

const clap_host_state_t MODEL_HOST_STATE = {markDirty};

const void* modelHostExtension(const clap_host_t*, const char* id) {
    return std::strcmp(id, CLAP_EXT_STATE) == 0 ? &MODEL_HOST_STATE : nullptr;
}

// The range of a parameter id, the program-change parameter included.
bool rangeOf(const Controller& c, uint32_t id, ParamRange& r) {
    if (id == PROGRAM_PARAM_ID && programs().count() > 0) {
        r = programParam();
        return true;
    }
    const ParamRange* p = c.map.find(id);
    if (!p) return false;
    r = *p;
    return true;
}

// A program chosen by the host or a player: the model takes the preset, the audio side
// too while not active (when active, the same program change reaches it in process),
// and the host is told that the plug-in changed the values.
v3_result selectProgram(Controller& c, int32_t index) {
    const ProgramTable& t = programs();
    if (index < 0 || index >= t.count()) return V3_INVALID_ARG;
    c.program = index;
    if (!c.presetLoad || !c.presetLoad->from_location(c.plug, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                                      t.presets[size_t(index)]->key))
        return V3_FALSE;
    for (const auto& iv : t.values[size_t(index)]) procSetWhileInactive(*c.audio, iv.first, iv.second);
    if (HandlerVtbl* hv = handlerOf(c))
        hv->handler.restart_component(c.handler, V3_RESTART_PARAM_VALUES_CHANGED);
    return V3_OK;
}

}   // namespace

Plugin& ctrlRecord(const Controller& c) { return selfhost::record(c.plug); }

bool ctrlInit(Controller& c, Processor& audio) {
    c.audio = &audio;
    selfhost::fillHost(c.host, &c, "VST3 controller");
    c.host.get_extension = modelHostExtension;
    c.plug = selfhost::createClapPlugin(&c.host);
    if (!c.plug) return false;
    c.params = static_cast<const clap_plugin_params_t*>(c.plug->get_extension(c.plug, CLAP_EXT_PARAMS));
    c.presetLoad =
        static_cast<const clap_plugin_preset_load_t*>(c.plug->get_extension(c.plug, CLAP_EXT_PRESET_LOAD));
    c.out.ctx = &c;
    c.out.try_push = toHost;
    return c.params && readParamMap(c.plug, c.map);
}

void ctrlFree(Controller& c) {
    ctrlSetHandler(c, nullptr);
    if (c.plug) c.plug->destroy(c.plug);
    c.plug = nullptr;
}

v3_result ctrlSetComponentState(Controller& c, v3_bstream** stream) {
    std::string bytes;
    try {
        if (!readStream(stream, bytes, STATE_MAX_BYTES + 1)) return V3_FALSE;
    } catch (...) {
        return V3_NOMEM;
    }
    return selfhost::loadStateText(c.plug, bytes.data(), stateTextLength(bytes)) ? V3_OK : V3_FALSE;
}

int32_t ctrlParamCount(const Controller& c) {
    return int32_t(c.map.params.size()) + (programs().count() > 0 ? 1 : 0);
}

v3_result ctrlParamInfo(const Controller& c, int32_t index, v3_param_info* info) {
    if (!info || index < 0 || index >= ctrlParamCount(c)) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    const bool program = size_t(index) == c.map.params.size();
    const ParamRange r = program ? programParam() : c.map.params[size_t(index)];
    info->param_id = r.id;
    toUtf16(r.name.c_str(), info->title, 128);
    // The short title: the name without its explanation in parentheses.
    const std::string shortName = r.name.substr(0, r.name.find(" ("));
    toUtf16(shortName.c_str(), info->short_title, 128);
    // The units are part of the value's text ("+0.0 dB", "100 mV (-20.8 dBu)").
    toUtf16("", info->units, 128);
    info->step_count = r.steps;
    info->default_normalised_value = toNormalized(r, r.def);
    info->unit_id = ROOT_UNIT;
    info->flags = program ? (V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST)
                          : (V3_PARAM_CAN_AUTOMATE | (r.steps > 0 ? V3_PARAM_IS_LIST : 0));
    return V3_OK;
}

v3_result ctrlValueToText(const Controller& c, uint32_t id, double normalized, int16_t* text) {
    ParamRange r;
    if (!text || !rangeOf(c, id, r)) return V3_INVALID_ARG;
    if (id == PROGRAM_PARAM_ID) {
        const int32_t i = programOf(normalized);
        if (i < 0) return V3_FALSE;
        toUtf16(programs().presets[size_t(i)]->name, text, 128);
        return V3_OK;
    }
    char buf[128];
    if (!c.params->value_to_text(c.plug, id, toPlain(r, normalized), buf, sizeof buf)) return V3_FALSE;
    toUtf16(buf, text, 128);
    return V3_OK;
}

v3_result ctrlTextToValue(const Controller& c, uint32_t id, const int16_t* text, double* normalized) {
    ParamRange r;
    if (!text || !normalized || !rangeOf(c, id, r)) return V3_INVALID_ARG;
    const std::string s = fromUtf16(text, 128);
    if (id == PROGRAM_PARAM_ID) {
        const ProgramTable& t = programs();
        for (int32_t i = 0; i < t.count(); ++i) {
            if (s == t.presets[size_t(i)]->name) {
                *normalized = toNormalized(r, i);
                return V3_OK;
            }
        }
        return V3_FALSE;
    }
    double plain;
    if (!c.params->text_to_value(c.plug, id, s.c_str(), &plain)) return V3_FALSE;
    *normalized = toNormalized(r, plain);
    return V3_OK;
}

double ctrlToPlain(const Controller& c, uint32_t id, double normalized) {
    ParamRange r;
    return rangeOf(c, id, r) ? toPlain(r, normalized) : normalized;
}

double ctrlToNormalized(const Controller& c, uint32_t id, double plain) {
    ParamRange r;
    return rangeOf(c, id, r) ? toNormalized(r, plain) : plain;
}

double ctrlGetNormalized(const Controller& c, uint32_t id) {
    ParamRange r;
    if (!rangeOf(c, id, r)) return 0.0;
    if (id == PROGRAM_PARAM_ID) return toNormalized(r, c.program < 0 ? 0 : c.program);
    double plain = r.def;
    c.params->get_value(c.plug, id, &plain);
    return toNormalized(r, plain);
}

v3_result ctrlSetNormalized(Controller& c, uint32_t id, double normalized) {
    ParamRange r;
    if (!rangeOf(c, id, r) || !(normalized >= 0.0 && normalized <= 1.0)) return V3_INVALID_ARG;
    if (id == PROGRAM_PARAM_ID) {
        const int32_t i = programOf(normalized);
        // Told again of the program it has (a host restoring its own record of the
        // parameters): nothing to do, and the settings made since stay.
        return i == c.program ? V3_OK : selectProgram(c, i);
    }
    setModel(c, id, toPlain(r, normalized));
    return V3_OK;
}

v3_result ctrlSetHandler(Controller& c, v3_component_handler** handler) {
    if (handler == c.handler) return V3_OK;
    if (handler) vtbl<HandlerVtbl>(handler).ref(handler);
    if (c.handler) vtbl<HandlerVtbl>(c.handler).unref(c.handler);
    c.handler = handler;
    return V3_OK;
}

void ctrlFlushEditor(Controller& c) { c.params->flush(c.plug, nullptr, &c.out); }

}   // namespace k70vst3
