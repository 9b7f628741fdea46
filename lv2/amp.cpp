#include "lv2/amp.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plugin/param_event.h"
#include "plugin/plugin.h"
#include "plugin/self_host.h"

namespace k70lv2 {

namespace {

uint32_t ev_size(const clap_input_events_t* list) { return static_cast<const Amp*>(list->ctx)->eventCount; }

const clap_event_header_t* ev_get(const clap_input_events_t* list, uint32_t i) {
    const Amp* a = static_cast<const Amp*>(list->ctx);
    return i < a->eventCount ? &a->events[i].header : nullptr;
}

// The DSP instance has no editor, so it never reports anything; should it ever, the
// events have nowhere to go in LV2 (the ports are the host's).
bool ev_push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Queues a parameter value event for frame 0 of the next process call.
void queueParam(Amp& a, uint32_t id, double value) {
    a.events[a.eventCount++] = paramValueEvent(id, value);
}

// Queues an event for every connected control port whose value the plug-in has not
// been given yet. A value that is not a number is no setting: it is left out and not
// remembered.
void collectControls(Amp& a) {
    a.eventCount = 0;
    for (uint32_t i = 0; i < k70::N_PARAMS; ++i) {
        if (!a.control[i]) continue;
        const float v = *a.control[i];
        if (!std::isfinite(v)) continue;
        if (!a.pending[i] && v == a.sent[i]) continue;
        a.sent[i] = v;
        a.pending[i] = false;
        queueParam(a, i, double(v));
    }
}

// Hands the ports' values to an inactive plug-in through a params flush.
void flushControls(Amp& a) {
    collectControls(a);
    if (a.eventCount && a.params) a.params->flush(a.plug, &a.inEvents, &a.outEvents);
    a.eventCount = 0;
}

void writeOutputs(Amp& a) {
    const Plugin& p = ampPlugin(a);
    if (a.latencyOut) *a.latencyOut = float(a.latencyFrames);
    if (a.ampPeakOut) *a.ampPeakOut = float(p.ampPeak.load());
    if (a.loadOut) *a.loadOut = float(p.cpuLoad.load() * 100.0);
    if (a.inputPeakOut) {
        const double r = p.refPeak.load();
        const double db = r > 0.0 ? 20.0 * std::log10(r) : INPUT_PEAK_FLOOR_DB;
        *a.inputPeakOut = float(db < INPUT_PEAK_FLOOR_DB ? INPUT_PEAK_FLOOR_DB : db);
    }
    if (a.idleOut) *a.idleOut = p.idle.load() ? 1.0f : 0.0f;
}

// The notify port's sequence for this run: empty, or one state:StateChanged object at
// frame 0. The host put the buffer's capacity in atom.size before the run; nothing is
// written beyond it, and a report that does not fit waits for a run where it does.
void writeNotify(Amp& a) {
    LV2_Atom_Sequence* seq = a.notify;
    if (!seq) return;
    const uint32_t capacity = seq->atom.size;
    seq->atom.type = a.urids.atomSequence;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) {
        seq->atom.size = 0;
        return;
    }
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    constexpr uint32_t EVENT = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body);
    if (!a.urids.stateChanged || capacity < seq->atom.size + EVENT) return;
    if (!a.stateChanged.exchange(false)) return;
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq + 1);
    ev->time.frames = 0;
    ev->body.size = sizeof(LV2_Atom_Object_Body);
    ev->body.type = a.urids.atomObject;
    auto* obj = reinterpret_cast<LV2_Atom_Object_Body*>(ev + 1);
    obj->id = 0;
    obj->otype = a.urids.stateChanged;
    seq->atom.size += EVENT;
}

}   // namespace

void ampNoteStateChanged(Amp& a) { a.stateChanged.store(true); }

Plugin& ampPlugin(const Amp& a) { return selfhost::record(a.plug); }

Amp* ampCreate(uint32_t channels, double sampleRate, uint32_t maxBlock) {
    if (channels != 1 && channels != 2) return nullptr;
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) return nullptr;
    Amp* a = new (std::nothrow) Amp();
    if (!a) return nullptr;
    a->channels = channels;
    a->sampleRate = sampleRate;
    a->maxBlock = maxBlock ? maxBlock : selfhost::DEFAULT_MAX_BLOCK;
    for (bool& p : a->pending) p = true;

    selfhost::fillHost(a->host, a, "LV2");

    a->plug = selfhost::createClapPlugin(&a->host);
    if (!a->plug) {
        delete a;
        return nullptr;
    }
    a->params = static_cast<const clap_plugin_params_t*>(a->plug->get_extension(a->plug, CLAP_EXT_PARAMS));
    a->state = static_cast<const clap_plugin_state_t*>(a->plug->get_extension(a->plug, CLAP_EXT_STATE));
    a->latency = static_cast<const clap_plugin_latency_t*>(a->plug->get_extension(a->plug, CLAP_EXT_LATENCY));
    if (!selfhost::configureChannels(a->plug, channels)) {
        ampDestroy(a);
        return nullptr;
    }

    a->inEvents.ctx = a;
    a->inEvents.size = ev_size;
    a->inEvents.get = ev_get;
    a->outEvents.ctx = a;
    a->outEvents.try_push = ev_push;
    a->inBuf.data32 = a->inPtr;
    a->inBuf.channel_count = channels;
    a->outBuf.data32 = a->outPtr;
    a->outBuf.channel_count = channels;
    a->proc.audio_inputs = &a->inBuf;
    a->proc.audio_outputs = &a->outBuf;
    a->proc.audio_inputs_count = 1;
    a->proc.audio_outputs_count = 1;
    a->proc.in_events = &a->inEvents;
    a->proc.out_events = &a->outEvents;
    return a;
}

void ampDestroy(Amp* a) {
    if (!a) return;
    if (a->active) ampDeactivate(*a);
    if (a->plug) a->plug->destroy(a->plug);
    delete a;
}

void ampConnect(Amp& a, uint32_t port, void* data) {
    float* f = static_cast<float*>(data);
    if (port < k70::N_PARAMS) {
        a.control[port] = f;
        return;
    }
    switch (port) {
    case PORT_RESET_REF: a.resetRef = f; return;
    case PORT_LATENCY: a.latencyOut = f; return;
    case PORT_AMP_PEAK: a.ampPeakOut = f; return;
    case PORT_LOAD: a.loadOut = f; return;
    case PORT_INPUT_PEAK: a.inputPeakOut = f; return;
    case PORT_IDLE: a.idleOut = f; return;
    default: break;
    }
    if (port == notifyPort(a.channels)) {
        a.notify = static_cast<LV2_Atom_Sequence*>(data);
        return;
    }
    if (port == freewheelPort(a.channels)) {
        a.freewheel = f;
        return;
    }
    for (uint32_t c = 0; c < a.channels; ++c) {
        if (port == audioIn(c)) a.in[c] = f;
        if (port == audioOut(a.channels, c)) a.out[c] = f;
    }
}

bool ampActivate(Amp& a) {
    if (a.active) return true;
    if (!a.plug->activate(a.plug, a.sampleRate, 1, a.maxBlock)) return false;
    a.active = true;
    a.processing = false;
    a.latencyFrames = a.latency ? a.latency->get(a.plug) : 0;
    return true;
}

void ampDeactivate(Amp& a) {
    if (!a.active) return;
    if (a.processing) a.plug->stop_processing(a.plug);
    a.processing = false;
    a.plug->deactivate(a.plug);
    a.active = false;
}

void ampRun(Amp& a, uint32_t frames) {
    // Written first: the host reads the sequence after every run, whatever else happens.
    writeNotify(a);
    if (!a.active) return;
    // A host must connect every audio port before it runs the plug-in.
    for (uint32_t c = 0; c < a.channels; ++c)
        if (!a.in[c] || !a.out[c]) return;
    if (!a.processing) {
        a.processing = a.plug->start_processing(a.plug);
        if (!a.processing) {
            for (uint32_t c = 0; c < a.channels; ++c) std::memset(a.out[c], 0, sizeof(float) * frames);
            return;
        }
    }
    collectControls(a);
    // Free-wheeling, the host runs the plug-in at the machine's pace, as a CLAP host
    // rendering offline does: a pause between runs is then no gap in the audio. A host
    // that leaves the port unconnected plays in real time. The port is read here, on the
    // audio thread, where clap.render's main-thread call may not be made: the flag it
    // sets is written directly.
    ampPlugin(a).offline.store(a.freewheel && *a.freewheel > 0.5f, std::memory_order_relaxed);

    // The editor's "measure again" click, from a host without instance access.
    if (a.resetRef) {
        const float r = *a.resetRef;
        if (r > 0.5f && !(a.resetPrev > 0.5f)) {
            Plugin& p = ampPlugin(a);
            p.refPeak.store(0.0);
            p.refReset.store(true);
        }
        a.resetPrev = r;
    }

    // A block longer than the plug-in was activated for is run in pieces by the plug-in
    // itself, the events applied with the first.
    for (uint32_t c = 0; c < a.channels; ++c) {
        // CLAP's buffer record is not const; the plug-in only reads its inputs.
        a.inPtr[c] = const_cast<float*>(a.in[c]);
        a.outPtr[c] = a.out[c];
    }
    a.proc.frames_count = frames;
    a.proc.steady_time = a.steadyTime;
    a.plug->process(a.plug, &a.proc);
    a.eventCount = 0;
    a.steadyTime += frames;
    writeOutputs(a);
}

bool ampSave(Amp& a, std::string& text) {
    if (!a.state) return false;
    if (!a.active) flushControls(a);
    return selfhost::saveStateText(a.plug, text);
}

bool ampRestore(Amp& a, const char* text, size_t size) {
    if (!a.state) return false;
    const bool ok = !text || selfhost::loadStateText(a.plug, text, size);
    // The host's ports hold the settings it shows: they rule from the next block on.
    for (bool& p : a.pending) p = true;
    if (!a.active) flushControls(a);
    return ok;
}

}   // namespace k70lv2
