// The component's interface tables: IComponent, IAudioProcessor and
// IProcessContextRequirements, each function a thin call into processor.h.
#include <cstddef>
#include <cstring>

#include "vst3/instance.h"

namespace k70vst3 {

namespace {

constexpr size_t COMPONENT = offsetof(Interfaces, component);
constexpr size_t PROCESSOR = offsetof(Interfaces, processor);
constexpr size_t CONTEXT_NEEDS = offsetof(Interfaces, contextNeeds);

Processor& procOf(void* self) { return instanceOf<COMPONENT>(self)->proc; }
Processor& audioOf(void* self) { return instanceOf<PROCESSOR>(self)->proc; }

// ---------------------------------------------------------------- IComponent

v3_result initialize(void* self, v3_funknown** context) {
    return instanceInitialize(instanceOf<COMPONENT>(self), context);
}
v3_result terminate(void* self) { return instanceTerminate(instanceOf<COMPONENT>(self)); }

// The component is its own controller: there is no other class to create.
v3_result controllerClass(void*, v3_tuid cid) {
    if (cid) std::memset(cid, 0, sizeof(v3_tuid));
    return V3_FALSE;
}
v3_result ioMode(void*, int32_t) { return V3_OK; }
int32_t busCount(void* self, int32_t media, int32_t dir) { return procBusCount(procOf(self), media, dir); }
v3_result busInfo(void* self, int32_t media, int32_t dir, int32_t index, v3_bus_info* info) {
    return procBusInfo(procOf(self), media, dir, index, info);
}
v3_result routing(void*, v3_routing_info*, v3_routing_info*) { return V3_FALSE; }
v3_result activateBus(void* self, int32_t media, int32_t dir, int32_t index, v3_bool state) {
    return procActivateBus(procOf(self), media, dir, index, state != 0);
}
v3_result setActive(void* self, v3_bool state) { return procSetActive(procOf(self), state != 0); }
v3_result setState(void* self, v3_bstream** stream) { return procSetState(procOf(self), stream); }
v3_result getState(void* self, v3_bstream** stream) { return procGetState(procOf(self), stream); }

// ---------------------------------------------------------------- IAudioProcessor

v3_result setArrangements(void* self, v3_speaker_arrangement* in, int32_t nIn, v3_speaker_arrangement* out,
                          int32_t nOut) {
    return procSetArrangements(audioOf(self), in, nIn, out, nOut);
}
v3_result getArrangement(void* self, int32_t dir, int32_t index, v3_speaker_arrangement* arr) {
    return procGetArrangement(audioOf(self), dir, index, arr);
}
v3_result canProcess(void* self, int32_t size) { return procCanProcess(audioOf(self), size); }
uint32_t latency(void* self) { return procLatency(audioOf(self)); }
v3_result setup(void* self, v3_process_setup* s) { return procSetup(audioOf(self), s); }
v3_result setProcessing(void* self, v3_bool state) { return procSetProcessing(audioOf(self), state != 0); }
v3_result process(void* self, v3_process_data* data) { return procProcess(audioOf(self), data); }
// The CLAP plug-in reports no tail length: it asks to be processed until it has gone
// idle by itself (half a second after its output fell silent), and then its silent
// output is flagged silent. Its VST3 counterpart is an infinite tail, so that no host
// cuts off the speaker's and the filters' decay.
uint32_t tail(void*) { return INFINITE_TAIL; }

// ---------------------------------------------------------------- IProcessContextRequirements

// The amplifier needs no transport, tempo or time information.
uint32_t contextNeeds(void*) { return 0; }

}   // namespace

const v3_component_cpp COMPONENT_VTBL = {
    unknownOf<COMPONENT>(),
    {initialize, terminate},
    {controllerClass, ioMode, busCount, busInfo, routing, activateBus, setActive, setState, getState},
};

const v3_audio_processor_cpp PROCESSOR_VTBL = {
    unknownOf<PROCESSOR>(),
    {setArrangements, getArrangement, canProcess, latency, setup, setProcessing, process, tail},
};

const v3_process_context_requirements_cpp CONTEXT_NEEDS_VTBL = {
    unknownOf<CONTEXT_NEEDS>(),
    {contextNeeds},
};

}   // namespace k70vst3
