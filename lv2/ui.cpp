// The LV2 editor: the CLAP plug-in's own editor, embedded in the host's window.
//
// The editor runs on an instance of the CLAP plug-in of its own, which is never
// activated: it holds the parameter values the host reports through port_event and
// the live figures of the audio side, and its gui extension hosts the very same view
// with the same callbacks. The host's idle calls stand in for the CLAP host timer.
// What the editor changes leaves its instance as CLAP output events (a params flush
// after every tick) and reaches the host as port writes framed by touch gestures, so
// automation records them.
//
// The live figures (power-amp peak, load, measured input peak, idle) come from the
// audio instance directly when the host grants instance access, and otherwise from
// the output ports. "Measure again" reaches the audio side the same two ways: directly,
// and then the audio side tells the host that its state changed (state:StateChanged on
// the notify port), or as a pulse on the reset port, which the host sees for itself.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "gui/curves.h"
#include "gui/fwx.h"
#include "gui/view.h"
#include "lv2/instance.h"
#include "plugin/plugin.h"
#include "plugin/self_host.h"

namespace k70lv2 {

namespace {

constexpr double TICK_S = 0.025;        // idle comes at the host's rate; the editor ticks at 40 Hz at most
constexpr double RESET_PULSE_S = 0.3;   // how long the reset port stays up (several host blocks)

struct Editor {
    clap_host_t host{};
    const clap_plugin_t* plug = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const Lv2Instance* dsp = nullptr;   // instance access, when granted

    // Live figures from the output ports (used without instance access).
    float ampPeak = 0.0f, load = 0.0f, inputPeakDb = float(INPUT_PEAK_FLOOR_DB), idle = 0.0f;

    double lastTick = -1.0;
    double resetUntil = -1.0;   // the reset port is up until then
    int winW = 0, winH = 0;     // the editor window's size as last set or seen
    clap_output_events_t out{};
};

Plugin& model(const Editor& e) { return selfhost::record(e.plug); }

// The editor instance's output events become port writes and touch gestures.
bool pushToHost(const clap_output_events_t* list, const clap_event_header_t* h) {
    Editor& e = *static_cast<Editor*>(list->ctx);
    if (h->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
        auto v = reinterpret_cast<const clap_event_param_value_t*>(h);
        if (v->param_id < k70::N_PARAMS && e.write) {
            const float f = float(v->value);
            e.write(e.controller, v->param_id, sizeof f, 0, &f);
        }
    } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
        auto g = reinterpret_cast<const clap_event_param_gesture_t*>(h);
        if (g->param_id < k70::N_PARAMS && e.touch)
            e.touch->touch(e.touch->handle, g->param_id, h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN);
    }
    return true;
}

void flushToHost(Editor& e) {
    if (e.params) e.params->flush(e.plug, nullptr, &e.out);
}

// A value the host reports for a parameter port, into the editor's instance.
void setFromHost(Editor& e, uint32_t id, float value) {
    if (!e.params || !std::isfinite(value)) return;
    selfhost::flushValue(e.plug, id, double(value));
}

// The live figures of the audio side, into the editor's instance.
void publish(Editor& e) {
    Plugin& m = model(e);
    if (e.dsp) {
        selfhost::showLiveFigures(ampPlugin(*e.dsp->amp), m);
        return;
    }
    m.ampPeak.store(e.ampPeak);
    m.cpuLoad.store(e.load / 100.0);
    m.idle.store(e.idle > 0.5f);
    m.refPeak.store(e.inputPeakDb <= INPUT_PEAK_FLOOR_DB ? 0.0 : std::pow(10.0, e.inputPeakDb / 20.0));
}

// The editor's "measure again" click, passed on to the audio side.
void forwardReset(Editor& e, double now) {
    Plugin& m = model(e);
    if (e.dsp) {
        // Straight into the audio side, where the host sees no port move: the audio
        // side reports the changed state on its notify port.
        if (selfhost::passMeasureAgain(m, ampPlugin(*e.dsp->amp))) ampNoteStateChanged(*e.dsp->amp);
    } else if (m.refReset.exchange(false)) {
        if (e.write) {
            const float one = 1.0f;
            e.write(e.controller, PORT_RESET_REF, sizeof one, 0, &one);
            e.resetUntil = now + RESET_PULSE_S;
        }
    }
    if (e.resetUntil > 0.0 && now >= e.resetUntil) {
        const float zero = 0.0f;
        e.write(e.controller, PORT_RESET_REF, sizeof zero, 0, &zero);
        e.resetUntil = -1.0;
    }
}

void setSize(Editor& e, int w, int h) {
    int fw, fh;
    selfhost::fitEditorSize(e.plug, w, h, fw, fh);
    if (fw == e.winW && fh == e.winH) return;
    e.winW = fw;
    e.winH = fh;
    e.gui->set_size(e.plug, uint32_t(fw), uint32_t(fh));
}

// Hosts that embed the window may resize it themselves: follow them.
void followWindow(Editor& e) {
    Plugin& m = model(e);
    if (!m.display || !m.gui || !m.gui->win) return;
    fwx::Guard trap;
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if (!XGetGeometry(m.display, Window(m.gui->win), &root, &x, &y, &w, &h, &border, &depth)) return;
    if (int(w) != e.winW || int(h) != e.winH) setSize(e, int(w), int(h));
}

// Tells embedding hosts (through the window's normal hints) the natural size, the
// limits and the aspect ratio.
void setHints(Editor& e) {
    Plugin& m = model(e);
    if (!m.display || !m.gui || !m.gui->win) return;
    fwx::Guard trap;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PMaxSize | PBaseSize;
    hints->base_width = e.winW;
    hints->base_height = e.winH;
    selfhost::editorSizeForWidth(e.plug, 0, hints->min_width, hints->min_height);
    selfhost::editorSizeForWidth(e.plug, UINT32_MAX, hints->max_width, hints->max_height);
    uint32_t aw, ah;
    if (selfhost::editorAspect(e.plug, aw, ah)) {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = int(aw);
        hints->min_aspect.y = hints->max_aspect.y = int(ah);
    }
    XSetWMNormalHints(m.display, Window(m.gui->win), hints);
    XFree(hints);
    XFlush(m.display);
}

void destroyEditor(Editor* e) {
    if (e->plug) {
        if (e->gui) e->gui->destroy(e->plug);
        flushToHost(*e);   // a drag cut short by closing still ends its gesture
        e->plug->destroy(e->plug);
    }
    delete e;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor* desc, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    uintptr_t parent = 0;
    const Lv2Instance* dsp = nullptr;
    LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    auto* e = new (std::nothrow) Editor();
    if (!e) return nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        const char* u = (*f)->URI;
        if (!std::strcmp(u, LV2_UI__parent)) parent = reinterpret_cast<uintptr_t>((*f)->data);
        else if (!std::strcmp(u, LV2_UI__resize))
            e->hostResize = static_cast<const LV2UI_Resize*>((*f)->data);
        else if (!std::strcmp(u, LV2_UI__touch)) e->touch = static_cast<const LV2UI_Touch*>((*f)->data);
        else if (!std::strcmp(u, LV2_INSTANCE_ACCESS_URI)) dsp = static_cast<const Lv2Instance*>((*f)->data);
        else if (!std::strcmp(u, LV2_URID__map)) map = static_cast<LV2_URID_Map*>((*f)->data);
        else if (!std::strcmp(u, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    e->write = write;
    e->controller = controller;
    e->dsp = dsp && dsp->amp ? dsp : nullptr;
    const uint32_t channels = !std::strcmp(desc->URI, URI_UI_MONO) ? 1 : 2;

    selfhost::fillHost(e->host, e, "LV2 editor");
    e->out.ctx = e;
    e->out.try_push = pushToHost;

    e->plug = selfhost::createClapPlugin(&e->host);
    if (!e->plug || !selfhost::configureChannels(e->plug, channels)) {
        destroyEditor(e);
        return nullptr;
    }
    e->gui = static_cast<const clap_plugin_gui_t*>(e->plug->get_extension(e->plug, CLAP_EXT_GUI));
    e->params = static_cast<const clap_plugin_params_t*>(e->plug->get_extension(e->plug, CLAP_EXT_PARAMS));
    e->timer = static_cast<const clap_plugin_timer_support_t*>(
        e->plug->get_extension(e->plug, CLAP_EXT_TIMER_SUPPORT));
    if (!e->gui || !e->timer) {
        destroyEditor(e);
        return nullptr;
    }

    // The response plot is drawn for the audio side's sample rate.
    double rate = 0.0;
    if (e->dsp) rate = e->dsp->amp->sampleRate;
    if (!(rate > 0.0) && options && map) {
        const LV2_URID key = map->map(map->handle, LV2_PARAMETERS__sampleRate);
        const LV2_URID tFloat = map->map(map->handle, LV2_ATOM__Float);
        const LV2_URID tDouble = map->map(map->handle, LV2_ATOM__Double);
        const LV2_URID tInt = map->map(map->handle, LV2_ATOM__Int);
        for (const LV2_Options_Option* o = options; o->key; ++o) {
            if (o->key != key || !o->value) continue;
            if (o->type == tFloat) rate = *static_cast<const float*>(o->value);
            else if (o->type == tDouble) rate = *static_cast<const double*>(o->value);
            else if (o->type == tInt) rate = *static_cast<const int32_t*>(o->value);
        }
    }
    if (rate > 0.0 && std::isfinite(rate)) model(*e).sampleRate = rate;

    if (!e->gui->create(e->plug, CLAP_WINDOW_API_X11, false)) {
        destroyEditor(e);
        return nullptr;
    }
    uint32_t w = 0, h = 0;
    e->gui->get_size(e->plug, &w, &h);
    e->winW = int(w);
    e->winH = int(h);
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_X11;
    win.x11 = clap_xwnd(parent);
    if (!e->gui->set_parent(e->plug, &win) || !model(*e).gui || !model(*e).gui->win) {
        destroyEditor(e);
        return nullptr;
    }
    e->gui->show(e->plug);
    setHints(*e);
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(model(*e).gui->win));
    if (e->hostResize) e->hostResize->ui_resize(e->hostResize->handle, e->winW, e->winH);
    return e;
}

void cleanup(LV2UI_Handle h) { destroyEditor(static_cast<Editor*>(h)); }

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    Editor& e = *static_cast<Editor*>(h);
    if (format != 0 || size != sizeof(float) || !buffer) return;
    const float v = *static_cast<const float*>(buffer);
    if (port < k70::N_PARAMS) setFromHost(e, port, v);
    else if (port == PORT_AMP_PEAK) e.ampPeak = v;
    else if (port == PORT_LOAD) e.load = v;
    else if (port == PORT_INPUT_PEAK) e.inputPeakDb = v;
    else if (port == PORT_IDLE) e.idle = v;
}

int idle(LV2UI_Handle h) {
    Editor& e = *static_cast<Editor*>(h);
    const double now = ygui::steadySeconds();
    if (e.lastTick >= 0.0 && now - e.lastTick < TICK_S) return 0;
    e.lastTick = now;
    followWindow(e);
    publish(e);
    e.timer->on_timer(e.plug, 0);
    flushToHost(e);
    forwardReset(e, now);
    return 0;
}

int resize(LV2UI_Feature_Handle h, int w, int hgt) {
    setSize(*static_cast<Editor*>(h), w, hgt);
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};
const LV2UI_Resize RESIZE = {nullptr, resize};

const void* extensionData(const char* uri) {
    if (!std::strcmp(uri, LV2_UI__idleInterface)) return &IDLE;
    if (!std::strcmp(uri, LV2_UI__resize)) return &RESIZE;
    return nullptr;
}

const LV2UI_Descriptor DESCRIPTORS[2] = {
    {URI_UI_STEREO, instantiate, cleanup, portEvent, extensionData},
    {URI_UI_MONO, instantiate, cleanup, portEvent, extensionData},
};

}   // namespace

}   // namespace k70lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index < 2 ? &k70lv2::DESCRIPTORS[index] : nullptr;
}
