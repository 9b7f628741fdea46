/*
 * Drives the project's CLAP plug-in from within the same binary, playing the host's part for an
 * adapter. One cached factory yields the descriptor and the instances; everything after that goes
 * through an instance's extensions, looked up on each call. Parameter values and state text cross
 * the C interface through small event lists and streams built on the stack, which live only as
 * long as the call they serve. The live figures bypass CLAP and pass directly between two instance
 * records through their atomics.
 */
#include "plugin/self_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/param_event.h"
#include "plugin/plugin.h"

namespace selfhost {

namespace {

// The entry is initialised once for the life of the shared object; neither LV2 nor
// every VST3 host offers an unload hook that is sure to run, and the CLAP entry keeps
// nothing that would need one.
const clap_plugin_factory_t* factory() {
    // The static initialiser runs once, even with concurrent first callers. A failed init is
    // cached too: later calls get null without trying again.
    static const clap_plugin_factory_t* f = [] {
        if (!clap_entry.init("")) return static_cast<const clap_plugin_factory_t*>(nullptr);
        return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

const void* hostExtension(const clap_host_t*, const char*) { return nullptr; }
void hostIgnores(const clap_host_t*) {}

const clap_plugin_state_t* stateOf(const clap_plugin_t* plug) {
    return static_cast<const clap_plugin_state_t*>(plug->get_extension(plug, CLAP_EXT_STATE));
}

const clap_plugin_gui_t* guiOf(const clap_plugin_t* plug) {
    return static_cast<const clap_plugin_gui_t*>(plug->get_extension(plug, CLAP_EXT_GUI));
}

}   // namespace

void fillHost(clap_host_t& host, void* data, const char* name) {
    // The name pointer is stored, not copied, so the string must last as long as the host does.
    host.clap_version = CLAP_VERSION;
    host.host_data = data;
    host.name = name;
    host.vendor = "Ferrowick";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = hostIgnores;
    host.request_process = hostIgnores;
    host.request_callback = hostIgnores;
}

const clap_plugin_descriptor_t* clapDescriptor() {
    const clap_plugin_factory_t* f = factory();
    return f && f->get_plugin_count(f) > 0 ? f->get_plugin_descriptor(f, 0) : nullptr;
}

const clap_plugin_t* createClapPlugin(const clap_host_t* host) {
    const clap_plugin_descriptor_t* d = clapDescriptor();
    if (!d) return nullptr;
    // The factory cannot be null here, since a descriptor was just obtained from it.
    const clap_plugin_t* p = factory()->create_plugin(factory(), host, d->id);
    if (!p) return nullptr;
    if (!p->init(p)) {
        // An instance whose init failed still has to be destroyed, or it would leak.
        p->destroy(p);
        return nullptr;
    }
    return p;
}

bool configureChannels(const clap_plugin_t* plug, uint32_t in, uint32_t out) {
    auto cap = static_cast<const clap_plugin_configurable_audio_ports_t*>(
        plug->get_extension(plug, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    if (!cap) return in == 2 && out == 2;   // the plug-in's ports are stereo unless told otherwise
    auto type = [](uint32_t n) { return n == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO; };
    // Both ports go in one call, so that input and output change together or not at all.
    const clap_audio_port_configuration_request_t req[2] = {{true, 0, in, type(in), nullptr},
                                                            {false, 0, out, type(out), nullptr}};
    return cap->apply_configuration(plug, req, 2);
}

void flushValue(const clap_plugin_t* plug, clap_id id, double value) {
    auto params = static_cast<const clap_plugin_params_t*>(plug->get_extension(plug, CLAP_EXT_PARAMS));
    if (!params) return;
    const clap_event_param_value_t ev = paramValueEvent(id, value);
    clap_input_events_t in{};
    // The list holds just this event. The cast only fits ctx's type: get hands the event back as
    // const.
    in.ctx = const_cast<clap_event_param_value_t*>(&ev);
    in.size = [](const clap_input_events_t*) -> uint32_t { return 1; };
    in.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        return i == 0 ? &static_cast<const clap_event_param_value_t*>(l->ctx)->header : nullptr;
    };
    params->flush(plug, &in, nullptr);
}

bool saveStateText(const clap_plugin_t* plug, std::string& text) {
    const clap_plugin_state_t* state = stateOf(plug);
    if (!state) return false;
    text.clear();
    clap_ostream_t os{};
    os.ctx = &text;
    os.write = [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
        static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buf), size_t(size));
        // Reporting the full size as taken ends the save loop of st_save after one write.
        return int64_t(size);
    };
    return state->save(plug, &os);
}

bool loadStateText(const clap_plugin_t* plug, const char* text, size_t size) {
    const clap_plugin_state_t* state = stateOf(plug);
    if (!state) return false;
    struct Reader {
        const char* p;
        size_t left;
    } r{text, size};
    clap_istream_t is{};
    is.ctx = &r;
    is.read = [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
        Reader& rd = *static_cast<Reader*>(s->ctx);
        // Hands out at most what is left, then 0, which loadState takes as the end: a 600-byte
        // text read in chunks of 256 gives 256, 256, 88, 0.
        const size_t n = size < rd.left ? size_t(size) : rd.left;
        if (n) std::memcpy(buf, rd.p, n);
        rd.p += n;
        rd.left -= n;
        return int64_t(n);
    };
    return state->load(plug, &is);
}

void showLiveFigures(const Plugin& audio, Plugin& editor) {
    editor.ampPeak.store(audio.ampPeak.load());
    editor.cpuLoad.store(audio.cpuLoad.load());
    editor.idle.store(audio.idle.load());
    editor.refPeak.store(audio.refPeak.load());
    editor.inChannels.store(audio.inChannels.load());
    editor.outChannels.store(audio.outChannels.load());
}

bool passMeasureAgain(Plugin& editor, Plugin& audio) {
    // The exchange consumes the click, so it is passed on once.
    if (!editor.refReset.exchange(false)) return false;
    // Zeroing the peak takes effect even while no block runs. The flag makes the next block with
    // an automatic reference start from 0 again, should a block already under way publish its old
    // peak after this store.
    audio.refPeak.store(0.0);
    audio.refReset.store(true);
    return true;
}

bool editorAspect(const clap_plugin_t* plug, uint32_t& aw, uint32_t& ah) {
    const clap_plugin_gui_t* gui = guiOf(plug);
    clap_gui_resize_hints_t h{};
    // A zero height would become a divisor in fitEditorSize. On failure aw and ah stay untouched.
    if (!gui || !gui->get_resize_hints(plug, &h) || !h.preserve_aspect_ratio || !h.aspect_ratio_width ||
        !h.aspect_ratio_height)
        return false;
    aw = h.aspect_ratio_width;
    ah = h.aspect_ratio_height;
    return true;
}

void editorSizeForWidth(const clap_plugin_t* plug, uint32_t w, int& fw, int& fh) {
    const clap_plugin_gui_t* gui = guiOf(plug);
    uint32_t h = 0;
    // Only the width carries meaning on entry; the height is for the plug-in to fill in, and stays
    // 0 without a gui extension.
    if (gui) gui->adjust_size(plug, &w, &h);
    fw = int(w);
    fh = int(h);
}

void fitEditorSize(const clap_plugin_t* plug, int w, int h, int& fw, int& fh) {
    uint32_t aw = 1, ah = 0;
    double width = w;
    // The narrower limit wins: at 2:1, a box of 1000 x 450 gives min(1000, 900) = 900. Without a
    // fixed ratio, w alone decides.
    if (editorAspect(plug, aw, ah)) width = std::min(width, double(h) * aw / ah);
    editorSizeForWidth(plug, uint32_t(std::max(0L, std::lround(width))), fw, fh);
}

}   // namespace selfhost
