// v3host: a small VST3 host for tests and tools.
//
// It loads a .vst3 bundle's shared object (Contents/<arch>/<name>.so) through
// ModuleEntry and GetPluginFactory, reads the factory's class information, creates
// and initialises a component, finds its processor, controller and unit interfaces, and
// drives them as a DAW does: setup, bus arrangements, activation, processing with 32- or
// 64-bit buffers and parameter changes, state through memory streams, parameters,
// programs and the editor view. The host side offers IHostApplication, a component
// handler that records every call the plug-in makes (beginEdit, performEdit, endEdit,
// restartComponent), and a plug frame with a run loop whose timers the caller fires.
//
// It speaks only the ABI (the "travesty" C declarations of Debian's dpf-source).
// Include as "v3host/v3host.h" (target v3host). Everything lives in namespace v3h.
//
// Allocation: the process path (Block::run and the host objects the plug-in calls back
// during process) uses storage made beforehand, so the audio-thread harness can watch
// it; everything else may allocate.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/unit.h>
#include <travesty/view.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace v3h {

// The function table behind an object pointer: vt<v3_component_cpp>(component).comp....
template <class Vtbl>
Vtbl& vt(void* object) {
    return **static_cast<Vtbl**>(object);
}

// ---------------------------------------------------------------- text

std::string utf8(const int16_t* s, size_t size);
void utf16(const std::string& s, int16_t* out, size_t size);

// ---------------------------------------------------------------- module (a .vst3 bundle)

struct Module {
    std::string path;                        // the shared object
    void* handle = nullptr;                  // dlopen handle
    v3_plugin_factory** factory = nullptr;   // referenced
    ~Module();                               // releases the factory, ModuleExit, dlclose
};
using ModulePtr = std::shared_ptr<Module>;

// The shared object of a bundle directory for this machine's architecture.
std::string bundleBinary(const std::string& bundle);
// dlopen, ModuleEntry, GetPluginFactory. Null with a one-line reason in *err.
ModulePtr loadBundle(const std::string& bundle, std::string* err = nullptr);

struct FactoryInfo {
    std::string vendor, url, email;
    int32_t flags = 0;
};
bool factoryInfo(const Module& m, FactoryInfo* out);
// Whether the factory answers an interface id.
bool factoryHas(const Module& m, const v3_tuid iid);

// One class as IPluginFactory, 2 and 3 describe it (has2 / has3: that version answered).
struct ClassInfo {
    v3_tuid cid{};
    int32_t cardinality = 0;
    std::string category, name;
    bool has2 = false, has3 = false;
    uint32_t flags = 0;
    std::string subCategories, vendor, version, sdkVersion;
    std::string name16, vendor16, version16, sdkVersion16;   // from the UTF-16 version
};
std::vector<ClassInfo> classes(const Module& m);

// ---------------------------------------------------------------- host objects

// An IBStream over bytes in memory; refs counts the plug-in's references.
struct Stream {
    const void* vtbl;
    std::atomic<int32_t> refs{0};
    std::string bytes;
    int64_t pos = 0;
    Stream();
    explicit Stream(std::string b) : Stream() { bytes = std::move(b); }
    v3_bstream** get() { return reinterpret_cast<v3_bstream**>(this); }
};

// IParameterChanges with storage for 64 queues of 256 points, made beforehand.
struct ParamChanges {
    struct Queue {
        const void* vtbl;
        uint32_t id = 0;
        int32_t n = 0;
        int32_t offset[256];
        double value[256];
    };
    const void* vtbl;
    Queue queue[64];
    int32_t n = 0;
    ParamChanges();
    void clear() { n = 0; }
    // Adds a point (to the parameter's queue, made on its first point); false when full.
    bool add(uint32_t id, int32_t offset, double value);
    v3_param_changes** get() { return reinterpret_cast<v3_param_changes**>(this); }
};

// What the plug-in asked of its component handler (IComponentHandler, and
// IComponentHandler2's setDirty), in order.
struct HandlerCall {
    enum Kind { Begin, Perform, End, Restart, Dirty } kind;
    uint32_t id;    // Begin, Perform, End: the parameter
    double value;   // Perform: the normalized value; Restart: the flags; Dirty: the state
};
struct Handler {
    const void* vtbl;
    std::atomic<int32_t> refs{0};
    std::vector<HandlerCall> calls;
    // IComponentHandler2, at its own interface pointer.
    struct Face2 {
        const void* vtbl;
        Handler* owner;
    } face2;
    Handler();
    size_t count(HandlerCall::Kind k) const;
    v3_component_handler** get() { return reinterpret_cast<v3_component_handler**>(this); }
};

// The plug frame of an editor, with the host's run loop: IPlugFrame and IRunLoop.
struct Frame {
    struct Timer {
        v3_timer_handler** handler;
        uint64_t ms;
    };
    struct LoopFace {
        const void* vtbl;
        Frame* owner;
    };
    const void* frameVtbl;
    LoopFace loop;
    std::atomic<int32_t> refs{0};
    std::vector<Timer> timers;
    std::vector<v3_view_rect> resizes;   // resizeView requests
    bool offerRunLoop = true;
    Frame();
    // Calls every registered timer once; how many fired.
    int fire();
    v3_plugin_frame** get() { return reinterpret_cast<v3_plugin_frame**>(this); }
};

// IHostApplication.
struct HostApp {
    const void* vtbl;
    std::atomic<int32_t> refs{0};
    HostApp();
    v3_funknown** get() { return reinterpret_cast<v3_funknown**>(this); }
};

// ---------------------------------------------------------------- instance

struct Instance {
    ModulePtr module;
    HostApp app;
    Handler handler;
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
    v3_unit_information** units = nullptr;
    bool active = false, processing = false;
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // Stops and deactivates if needed, drops the handler, terminates, releases.
    ~Instance();
};
using InstancePtr = std::unique_ptr<Instance>;

// Creates the class's component (the first class when cid is null), initialises it
// with the host application, and finds IAudioProcessor, IEditController (on the
// component, else as the controller class it names) and IUnitInfo; the handler is set.
InstancePtr createInstance(const ModulePtr& m, const uint8_t* cid = nullptr, std::string* err = nullptr);
// Shortcut: loadBundle + createInstance.
InstancePtr openInstance(const std::string& bundle, std::string* err = nullptr);

// An interface of the component, referenced (the caller releases it), or null.
void* queryComponent(const Instance& in, const v3_tuid iid);
void release(void* object);

// Processing life cycle; the plug-in's answers.
v3_result setup(Instance& in, double rate, int32_t maxBlock, int32_t sampleSize = V3_SAMPLE_32,
                int32_t processMode = V3_REALTIME);
v3_result arrange(Instance& in, v3_speaker_arrangement input, v3_speaker_arrangement output);
v3_result activate(Instance& in);   // setActive(true), setProcessing(true)
void deactivate(Instance& in);      // setProcessing(false), setActive(false)
uint32_t latency(Instance& in);
uint32_t tail(Instance& in);

// One process call's records and buffers, made beforehand: up to 2 channels of 32- or
// 64-bit audio per bus and the parameter changes. run() fills the process data from
// them and calls process; it allocates nothing.
struct Block {
    v3_process_data data{};
    v3_audio_bus_buffers in{}, out{};
    void* inCh[2] = {};
    void* outCh[2] = {};
    ParamChanges changes;
    bool wide = false;
    v3_result run(Instance& in, int32_t frames, int32_t inChannels, int32_t outChannels);
};

// State.
bool getState(Instance& in, std::string* out);
v3_result setState(Instance& in, const std::string& bytes);
v3_result setControllerComponentState(Instance& in, const std::string& bytes);

// Parameters (controller).
struct ParamInfo {
    uint32_t id = 0;
    std::string title, shortTitle, units;
    int32_t steps = 0;
    double def = 0.0;
    int32_t unit = 0, flags = 0;
};
int32_t paramCount(const Instance& in);
bool paramInfo(const Instance& in, int32_t index, ParamInfo* out);
std::vector<ParamInfo> params(const Instance& in);
bool valueText(const Instance& in, uint32_t id, double normalized, std::string* out);
bool textValue(const Instance& in, uint32_t id, const std::string& text, double* normalized);
double toPlain(const Instance& in, uint32_t id, double normalized);
double toNormalized(const Instance& in, uint32_t id, double plain);
double getNormalized(const Instance& in, uint32_t id);
v3_result setNormalized(Instance& in, uint32_t id, double normalized);

// Programs (IUnitInfo): the names of the program list of the root unit.
std::vector<std::string> programNames(const Instance& in, int32_t* listId = nullptr);

// The editor view ("editor"), referenced; null if the plug-in has none.
v3_plugin_view** createView(Instance& in);

}   // namespace v3h
