// An instance: creation, the processing life cycle, process, state, parameters,
// programs and the view.
#include <cstring>

#include "v3host/v3host.h"

namespace v3h {

namespace {

// The result carries a reference of its own, which the caller gives back with release(). A null
// object or a refusal gives null.
void* query(void* object, const v3_tuid iid) {
    void* out = nullptr;
    if (!object || vt<v3_funknown>(object).query_interface(object, iid, &out) != V3_OK) return nullptr;
    return out;
}

}   // namespace

void release(void* object) {
    if (object) vt<v3_funknown>(object).unref(object);
}

// Also runs on an instance that createInstance gave up half way, so each pointer is checked. The
// order matters: stop processing, withdraw the handler, terminate, and only then drop the
// references. The module member goes after this body, so the plug-in's code stays loaded during
// these calls.
Instance::~Instance() {
    if (active) deactivate(*this);
    if (controller) vt<v3_edit_controller_cpp>(controller).ctrl.set_component_handler(controller, nullptr);
    // A separate controller object is terminated on its own.
    void* sameObject = component ? query(component, v3_edit_controller_iid) : nullptr;
    // When the component itself answers as edit controller, both pointers lead to one object, and
    // the component's terminate covers it; a second one would end the same object twice.
    const bool single = sameObject != nullptr;
    // Only the answer was wanted, so the reference gained by the query goes back at once.
    release(sameObject);
    if (controller && !single) vt<v3_edit_controller_cpp>(controller).base.terminate(controller);
    if (component) vt<v3_component_cpp>(component).base.terminate(component);
    release(units);
    release(controller);
    release(processor);
    release(component);
}

// Builds the instance in the order VST 3 expects: create the component, initialize it, then ask
// for its other interfaces. A null cid picks the first class of the factory. On failure the result
// is empty and *err, when given, holds the reason.
InstancePtr createInstance(const ModulePtr& m, const uint8_t* cid, std::string* err) {
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return InstancePtr();
    };
    if (!m) return fail("no module");
    // Declared outside the branch because cid may point into it until the component has been
    // created.
    std::vector<ClassInfo> cls;
    if (!cid) {
        cls = classes(*m);
        if (cls.empty()) return fail("the factory has no class");
        cid = cls[0].cid;
    }
    // From here on a failure drops this pointer, and the destructor gives back whatever was
    // obtained so far.
    InstancePtr in(new Instance());
    in->module = m;
    void* obj = nullptr;
    if (vt<v3_plugin_factory_cpp>(m->factory).v1.create_instance(m->factory, cid, v3_component_iid, &obj) !=
            V3_OK ||
        !obj)
        return fail("createInstance refused the component");
    in->component = static_cast<v3_component**>(obj);
    if (vt<v3_component_cpp>(in->component).base.initialize(in->component, in->app.get()) != V3_OK)
        return fail("initialize refused");
    in->processor = static_cast<v3_audio_processor**>(query(in->component, v3_audio_processor_iid));
    if (!in->processor) return fail("no IAudioProcessor");
    // A plug-in may be one object with both roles or two objects. In the first case this query
    // succeeds, and the initialize above has already served the controller too.
    in->controller = static_cast<v3_edit_controller**>(query(in->component, v3_edit_controller_iid));
    if (!in->controller) {
        v3_tuid ccid{};
        // With two objects the component names the class of its controller, which the same factory
        // then creates and which needs an initialize of its own.
        if (vt<v3_component_cpp>(in->component).comp.get_controller_class_id(in->component, ccid) != V3_OK)
            return fail("no IEditController");
        obj = nullptr;
        if (vt<v3_plugin_factory_cpp>(m->factory)
                .v1.create_instance(m->factory, ccid, v3_edit_controller_iid, &obj) != V3_OK)
            return fail("createInstance refused the controller");
        in->controller = static_cast<v3_edit_controller**>(obj);
        vt<v3_edit_controller_cpp>(in->controller).base.initialize(in->controller, in->app.get());
    }
    // Unit information is optional: null is kept here, and programNames then gives an empty list.
    in->units = static_cast<v3_unit_information**>(query(in->controller, v3_unit_information_iid));
    if (vt<v3_edit_controller_cpp>(in->controller)
            .ctrl.set_component_handler(in->controller, in->handler.get()) != V3_OK)
        return fail("setComponentHandler refused");
    return in;
}

InstancePtr openInstance(const std::string& bundle, std::string* err) {
    return createInstance(loadBundle(bundle, err), nullptr, err);
}

// The caller owns the returned reference and must release() it.
void* queryComponent(const Instance& in, const v3_tuid iid) { return query(in.component, iid); }

// The structure takes its fields in another order than the arguments. VST 3 wants this call while
// the component is inactive, and sampleSize has to agree with the `wide` of the blocks run later.
v3_result setup(Instance& in, double rate, int32_t maxBlock, int32_t sampleSize, int32_t processMode) {
    v3_process_setup s{processMode, sampleSize, maxBlock, rate};
    return vt<v3_audio_processor_cpp>(in.processor).proc.setup_processing(in.processor, &s);
}

// Proposes exactly one input and one output bus.
v3_result arrange(Instance& in, v3_speaker_arrangement input, v3_speaker_arrangement output) {
    return vt<v3_audio_processor_cpp>(in.processor)
        .proc.set_bus_arrangements(in.processor, &input, 1, &output, 1);
}

v3_result activate(Instance& in) {
    v3_result r = vt<v3_component_cpp>(in.component).comp.set_active(in.component, true);
    if (r != V3_OK) return r;
    // Set before the second call, so that when set_processing is refused, deactivate() still
    // switches the component off.
    in.active = true;
    r = vt<v3_audio_processor_cpp>(in.processor).proc.set_processing(in.processor, true);
    in.processing = r == V3_OK;
    return r;
}

// Undoes activate() in reverse order. The flags make a repeated call harmless and leave out a step
// that was never reached.
void deactivate(Instance& in) {
    if (in.processing) vt<v3_audio_processor_cpp>(in.processor).proc.set_processing(in.processor, false);
    in.processing = false;
    if (in.active) vt<v3_component_cpp>(in.component).comp.set_active(in.component, false);
    in.active = false;
}

uint32_t latency(Instance& in) {
    return vt<v3_audio_processor_cpp>(in.processor).proc.get_latency_samples(in.processor);
}
uint32_t tail(Instance& in) {
    return vt<v3_audio_processor_cpp>(in.processor).proc.get_tail_samples(in.processor);
}

// Rebuilds the process data from scratch for each call, so nothing is left over from the last
// block; output parameter changes are not collected. The channel pointers in inCh and outCh must
// be set for as many channels as are passed.
v3_result Block::run(Instance& inst, int32_t frames, int32_t inChannels, int32_t outChannels) {
    data = v3_process_data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = wide ? V3_SAMPLE_64 : V3_SAMPLE_32;
    data.nframes = frames;
    in = v3_audio_bus_buffers{};
    out = v3_audio_bus_buffers{};
    in.num_channels = inChannels;
    out.num_channels = outChannels;
    // One pointer array serves both sample sizes: the cast only fits the field's type, and
    // symbolic_sample_size tells the processor whether floats or doubles lie behind it.
    in.channel_buffers_32 = reinterpret_cast<float**>(inCh);
    out.channel_buffers_32 = reinterpret_cast<float**>(outCh);
    // With no channels on a side the bus is left out altogether, so a call with 0 and 0 carries
    // parameter changes alone.
    data.num_input_buses = inChannels > 0 ? 1 : 0;
    data.num_output_buses = outChannels > 0 ? 1 : 0;
    data.inputs = inChannels > 0 ? &in : nullptr;
    data.outputs = outChannels > 0 ? &out : nullptr;
    data.input_params = changes.get();
    const v3_result r = vt<v3_audio_processor_cpp>(inst.processor).proc.process(inst.processor, &data);
    // Cleared whatever the result, so a queued change reaches the processor in one block only.
    changes.clear();
    return r;
}

bool getState(Instance& in, std::string* out) {
    Stream s;
    if (vt<v3_component_cpp>(in.component).comp.get_state(in.component, s.get()) != V3_OK) return false;
    *out = s.bytes;
    return true;
}

// Restores the component only; setControllerComponentState hands the same bytes to the controller,
// so that its parameter values follow.
v3_result setState(Instance& in, const std::string& bytes) {
    Stream s(bytes);
    return vt<v3_component_cpp>(in.component).comp.set_state(in.component, s.get());
}

v3_result setControllerComponentState(Instance& in, const std::string& bytes) {
    Stream s(bytes);
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.set_component_state(in.controller, s.get());
}

int32_t paramCount(const Instance& in) {
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.get_parameter_count(in.controller);
}

// The default is a normalized value, unlike plain values, which go through toPlain. *out is left
// alone on failure.
bool paramInfo(const Instance& in, int32_t index, ParamInfo* out) {
    v3_param_info pi{};
    if (vt<v3_edit_controller_cpp>(in.controller).ctrl.get_parameter_info(in.controller, index, &pi) != V3_OK)
        return false;
    out->id = pi.param_id;
    out->title = utf8(pi.title, 128);
    out->shortTitle = utf8(pi.short_title, 128);
    out->units = utf8(pi.units, 128);
    out->steps = pi.step_count;
    out->def = pi.default_normalised_value;
    out->unit = pi.unit_id;
    out->flags = pi.flags;
    return true;
}

// A parameter whose info is refused is left out, so a position in the result need not be the
// plug-in's index; use the id.
std::vector<ParamInfo> params(const Instance& in) {
    std::vector<ParamInfo> out;
    for (int32_t i = 0; i < paramCount(in); ++i) {
        ParamInfo p;
        if (paramInfo(in, i, &p)) out.push_back(p);
    }
    return out;
}

bool valueText(const Instance& in, uint32_t id, double normalized, std::string* out) {
    v3_str_128 s{};
    if (vt<v3_edit_controller_cpp>(in.controller)
            .ctrl.get_parameter_string_for_value(in.controller, id, normalized, s) != V3_OK)
        return false;
    *out = utf8(s, 128);
    return true;
}

// Text too long for the 128 units is cut by utf16, which keeps room for the terminator.
bool textValue(const Instance& in, uint32_t id, const std::string& text, double* normalized) {
    v3_str_128 s{};
    utf16(text, s, 128);
    return vt<v3_edit_controller_cpp>(in.controller)
               .ctrl.get_parameter_value_for_string(in.controller, id, s, normalized) == V3_OK;
}

double toPlain(const Instance& in, uint32_t id, double n) {
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.normalised_parameter_to_plain(in.controller, id, n);
}
double toNormalized(const Instance& in, uint32_t id, double plain) {
    return vt<v3_edit_controller_cpp>(in.controller)
        .ctrl.plain_parameter_to_normalised(in.controller, id, plain);
}
double getNormalized(const Instance& in, uint32_t id) {
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.get_parameter_normalised(in.controller, id);
}
// This goes to the controller; changes meant for the processor travel in Block::run's
// input_params.
v3_result setNormalized(Instance& in, uint32_t id, double n) {
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.set_parameter_normalised(in.controller, id, n);
}

// Gives the names of the program list that the first unit refers to. *listId is written only when
// that list is found, so the caller should preset it.
std::vector<std::string> programNames(const Instance& in, int32_t* listId) {
    std::vector<std::string> out;
    if (!in.units) return out;
    auto& u = vt<v3_unit_information_cpp>(in.units).unit;
    v3_unit_info root{};
    if (u.get_unit_count(in.units) < 1 || u.get_unit_info(in.units, 0, &root) != V3_OK) return out;
    for (int32_t i = 0; i < u.get_program_list_count(in.units); ++i) {
        v3_program_list_info li{};
        // If the unit refers to list 7 and the plug-in has lists 3 and 7, list 3 is skipped.
        if (u.get_program_list_info(in.units, i, &li) != V3_OK || li.id != root.program_list_id) continue;
        if (listId) *listId = li.id;
        for (int32_t k = 0; k < li.programCount; ++k) {
            v3_str_128 name{};
            // A name that is refused is skipped, which moves the later ones up.
            if (u.get_program_name(in.units, li.id, k, name) == V3_OK) out.push_back(utf8(name, 128));
        }
    }
    return out;
}

// The caller owns the returned view and has to release it; null means that the plug-in offers no
// editor.
v3_plugin_view** createView(Instance& in) {
    return vt<v3_edit_controller_cpp>(in.controller).ctrl.create_view(in.controller, "editor");
}

}   // namespace v3h
