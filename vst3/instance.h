// One plug-in instance of the VST3 edition: a single component that is at once the
// audio processor and the edit controller (the host finds IEditController on the
// component itself, so no connection between two objects is needed), with the factory
// presets as a program list. It lives while the host holds a reference to any of its
// interfaces.
#pragma once

#include <atomic>
#include <cstdint>

#include "vst3/abi.h"
#include "vst3/controller.h"
#include "vst3/processor.h"

namespace k70vst3 {

struct Instance;

// The interface pointers, one per interface, in a record of standard layout: the host
// calls each function with the address of its pointer, and the function finds the
// instance through `owner`.
struct Interfaces {
    const v3_component_cpp* component;
    const v3_audio_processor_cpp* processor;
    const v3_edit_controller_cpp* controller;
    const v3_unit_information_cpp* units;
    const v3_process_context_requirements_cpp* contextNeeds;
    Instance* owner;
};

struct Instance {
    Interfaces faces{};
    std::atomic<uint32_t> refs{1};
    bool initialized = false;
    v3_funknown** hostContext = nullptr;   // referenced while held
    Processor proc;
    Controller ctrl;
};

// A new instance (one reference, held by the caller), or null.
Instance* instanceCreate();
v3_result instanceQuery(Instance* in, const v3_tuid iid, void** obj);
uint32_t instanceRef(Instance* in);
uint32_t instanceUnref(Instance* in);

// The instance behind an interface pointer of field `Field` of Interfaces.
template <size_t FieldOffset>
Instance* instanceOf(void* self) {
    return objectOf<Interfaces>(self, FieldOffset)->owner;
}

// The FUnknown functions of an interface table whose pointer is at FieldOffset.
template <size_t FieldOffset>
v3_result faceQuery(void* self, const v3_tuid iid, void** obj) {
    return instanceQuery(instanceOf<FieldOffset>(self), iid, obj);
}
template <size_t FieldOffset>
uint32_t faceRef(void* self) {
    return instanceRef(instanceOf<FieldOffset>(self));
}
template <size_t FieldOffset>
uint32_t faceUnref(void* self) {
    return instanceUnref(instanceOf<FieldOffset>(self));
}
template <size_t FieldOffset>
constexpr v3_funknown unknownOf() {
    return {faceQuery<FieldOffset>, faceRef<FieldOffset>, faceUnref<FieldOffset>};
}

// IPluginBase, shared by the component and the controller tables.
v3_result instanceInitialize(Instance* in, v3_funknown** context);
v3_result instanceTerminate(Instance* in);

// The interface tables (iface_*.cpp).
extern const v3_component_cpp COMPONENT_VTBL;
extern const v3_audio_processor_cpp PROCESSOR_VTBL;
extern const v3_process_context_requirements_cpp CONTEXT_NEEDS_VTBL;
extern const v3_edit_controller_cpp CONTROLLER_VTBL;
extern const v3_unit_information_cpp UNITS_VTBL;

}   // namespace k70vst3
