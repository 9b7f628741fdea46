// The instance's life and its FUnknown: creation with both CLAP instances, reference
// counting, the interface lookup and IPluginBase.
#include "vst3/instance.h"

#include <new>

namespace k70vst3 {

namespace {

void destroy(Instance* in) {
    if (in->initialized) instanceTerminate(in);
    ctrlFree(in->ctrl);
    procFree(in->proc);
    delete in;
}

}   // namespace

Instance* instanceCreate() {
    Instance* in = new (std::nothrow) Instance();
    if (!in) return nullptr;
    in->faces.component = &COMPONENT_VTBL;
    in->faces.processor = &PROCESSOR_VTBL;
    in->faces.controller = &CONTROLLER_VTBL;
    in->faces.units = &UNITS_VTBL;
    in->faces.contextNeeds = &CONTEXT_NEEDS_VTBL;
    in->faces.owner = in;
    try {
        if (procInit(in->proc) && ctrlInit(in->ctrl, in->proc)) return in;
    } catch (...) {   // no memory for the parameter table or the event lists
    }
    destroy(in);
    return nullptr;
}

v3_result instanceQuery(Instance* in, const v3_tuid iid, void** obj) {
    if (!obj) return V3_INVALID_ARG;
    const void* face = nullptr;
    if (sameIid(iid, v3_funknown_iid) || sameIid(iid, v3_plugin_base_iid) || sameIid(iid, v3_component_iid))
        face = &in->faces.component;
    else if (sameIid(iid, v3_audio_processor_iid)) face = &in->faces.processor;
    else if (sameIid(iid, v3_edit_controller_iid)) face = &in->faces.controller;
    else if (sameIid(iid, v3_unit_information_iid)) face = &in->faces.units;
    else if (sameIid(iid, v3_process_context_requirements_iid)) face = &in->faces.contextNeeds;
    if (!face) {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    instanceRef(in);
    *obj = const_cast<void*>(face);
    return V3_OK;
}

uint32_t instanceRef(Instance* in) { return ++in->refs; }

uint32_t instanceUnref(Instance* in) {
    const uint32_t left = --in->refs;
    if (left == 0) destroy(in);
    return left;
}

// The host initialises the component, and may initialise the controller (the same
// object) again: both are the one instance's initialisation.
v3_result instanceInitialize(Instance* in, v3_funknown** context) {
    if (in->initialized) return V3_OK;
    in->initialized = true;
    if (context) {
        vtbl<v3_funknown>(context).ref(context);
        in->hostContext = context;
    }
    return V3_OK;
}

v3_result instanceTerminate(Instance* in) {
    if (!in->initialized) return V3_OK;
    procSetActive(in->proc, false);
    ctrlSetHandler(in->ctrl, nullptr);
    if (in->hostContext) vtbl<v3_funknown>(in->hostContext).unref(in->hostContext);
    in->hostContext = nullptr;
    in->initialized = false;
    return V3_OK;
}

}   // namespace k70vst3
