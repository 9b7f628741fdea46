/*
 * Presents the CLAP plug-in's X11 editor to a VST3 host as a view, with a second interface on the
 * same object for timer callbacks. Attaching creates the editor inside the host's window and
 * registers the timer with the host's run loop; each tick then brings live figures to the editor
 * and flushes its edits. Without a run loop the editor still opens but gets no ticks. Removal, or
 * the release of the last reference, stops the ticks before the editor is destroyed.
 */
#include "vst3/view.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "plugin/plugin.h"
#include "plugin/self_host.h"
#include "vst3/instance.h"

namespace k70vst3 {

namespace {

struct View;

// The view's interface pointers, of standard layout (see instance.h).
struct ViewFaces {
    const v3_plugin_view_cpp* view;
    const v3_timer_handler_cpp* timer;
    View* owner;
};

struct View {
    ViewFaces faces{};
    // Starts at one: the reference viewCreate hands to its caller. Both interfaces share this
    // count.
    std::atomic<uint32_t> refs{1};
    Instance* instance = nullptr;   // referenced while the view lives
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    // Stored by setFrame without taking a reference.
    v3_plugin_frame** frame = nullptr;
    v3_run_loop** runLoop = nullptr;   // referenced while the timer is registered
    bool attached = false;
};

constexpr size_t VIEW = offsetof(ViewFaces, view);
constexpr size_t TIMER = offsetof(ViewFaces, timer);

template <size_t Field>
View& viewOf(void* self) {
    // The host holds the address of one field of faces; taking off that field's offset gives the
    // whole struct, whose owner is the View. A function must therefore use the Field of the
    // interface it is listed under.
    return *objectOf<ViewFaces>(self, Field)->owner;
}

// The editor belongs to the controller side's CLAP instance, not to the one that processes audio.
const clap_plugin_t* model(const View& v) { return v.instance->ctrl.plug; }

// ---------------------------------------------------------------- life

void detach(View& v);

v3_result query(View& v, const v3_tuid iid, void** obj) {
    if (!obj) return V3_INVALID_ARG;
    const void* face = nullptr;
    if (sameIid(iid, v3_funknown_iid) || sameIid(iid, v3_plugin_view_iid)) face = &v.faces.view;
    else if (sameIid(iid, v3_timer_handler_iid)) face = &v.faces.timer;
    if (!face) {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    ++v.refs;
    *obj = const_cast<void*>(face);
    return V3_OK;
}

uint32_t unref(View& v) {
    const uint32_t left = --v.refs;
    if (left == 0) {
        // Detaching still uses the instance, so the reference to it is dropped afterwards. A host
        // that releases the view without calling removed is covered here as well.
        detach(v);
        instanceUnref(v.instance);
        delete &v;
    }
    return left;
}

template <size_t Field>
constexpr v3_funknown unknownOf() {
    // Lambdas without captures convert to the plain function pointers the table needs; each
    // interface gets its own set because self differs between them.
    return {[](void* self, const v3_tuid iid, void** obj) { return query(viewOf<Field>(self), iid, obj); },
            [](void* self) -> uint32_t { return ++viewOf<Field>(self).refs; },
            [](void* self) { return unref(viewOf<Field>(self)); }};
}

// ---------------------------------------------------------------- the editor's tick

void tick(View& v) {
    Instance& in = *v.instance;
    // The figures are copied from the audio side first, so the editor's timer runs with this
    // tick's values. The flush follows it, so edits it leaves pending go out in the same tick. The
    // last call passes the other way, from controller to audio side.
    selfhost::showLiveFigures(procRecord(in.proc), ctrlRecord(in.ctrl));
    v.timer->on_timer(model(v), 0);
    ctrlFlushEditor(in.ctrl);
    selfhost::passMeasureAgain(ctrlRecord(in.ctrl), procRecord(in.proc));
}

// The host's run loop: from the frame (where the VST3 rules put it), else from the host
// context.
v3_run_loop** findRunLoop(View& v) {
    void* loop = nullptr;
    for (v3_funknown** from : {reinterpret_cast<v3_funknown**>(v.frame), v.instance->hostContext}) {
        if (!from) continue;
        // A successful query returns the loop with a reference already added; startTicks gives it
        // back if registration fails, stopTicks otherwise.
        if (vtbl<v3_funknown>(from).query_interface(from, v3_run_loop_iid, &loop) == V3_OK && loop)
            return static_cast<v3_run_loop**>(loop);
    }
    return nullptr;
}

void startTicks(View& v) {
    v.runLoop = findRunLoop(v);
    if (!v.runLoop) return;
    auto handler = asObject<v3_timer_handler>(&v.faces.timer);
    if (vtbl<v3_run_loop_cpp>(v.runLoop).loop.register_timer(v.runLoop, handler, EDITOR_TICK_MS) != V3_OK) {
        vtbl<v3_run_loop_cpp>(v.runLoop).unref(v.runLoop);
        // Null means no timer is registered, so stopTicks will neither unregister nor release
        // again.
        v.runLoop = nullptr;
    }
}

void stopTicks(View& v) {
    if (!v.runLoop) return;
    auto handler = asObject<v3_timer_handler>(&v.faces.timer);
    vtbl<v3_run_loop_cpp>(v.runLoop).loop.unregister_timer(v.runLoop, handler);
    vtbl<v3_run_loop_cpp>(v.runLoop).unref(v.runLoop);
    v.runLoop = nullptr;
}

void detach(View& v) {
    // Lets the final release call this again after removed without destroying the editor twice.
    if (!v.attached) return;
    // Ticks end first, since a tick would call into the editor destroyed on the next line.
    stopTicks(v);
    v.gui->destroy(model(v));
    ctrlFlushEditor(v.instance->ctrl);   // a drag cut short by closing still ends its gesture
    v.attached = false;
}

// ---------------------------------------------------------------- IPlugView

v3_result platformSupported(void*, const char* type) {
    return type && !std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) ? V3_TRUE : V3_FALSE;
}

v3_result attached(void* self, void* parent, const char* type) {
    View& v = viewOf<VIEW>(self);
    if (v.attached || platformSupported(self, type) != V3_TRUE) return V3_FALSE;
    const clap_plugin_t* plug = model(v);
    // The response plot is drawn for the audio side's sample rate.
    selfhost::record(plug).sampleRate = v.instance->proc.sampleRate;
    if (!v.gui->create(plug, CLAP_WINDOW_API_X11, false)) return V3_FALSE;
    clap_window_t win{};
    win.api = CLAP_WINDOW_API_X11;
    // The host passes the X11 window id in the pointer's own value; it is not an address to read
    // from.
    win.x11 = clap_xwnd(reinterpret_cast<uintptr_t>(parent));
    if (!v.gui->set_parent(plug, &win)) {
        // The view is not marked attached yet, so detach would skip this editor; it has to be
        // destroyed here.
        v.gui->destroy(plug);
        return V3_FALSE;
    }
    v.gui->show(plug);
    v.attached = true;
    // The result is not checked: a missing run loop does not make attaching fail.
    startTicks(v);
    return V3_OK;
}

v3_result removed(void* self) {
    View& v = viewOf<VIEW>(self);
    if (!v.attached) return V3_FALSE;
    detach(v);
    return V3_OK;
}

v3_result wheel(void*, float) { return V3_FALSE; }
v3_result key(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }
v3_result focus(void*, v3_bool) { return V3_FALSE; }

v3_result getSize(void* self, v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    View& v = viewOf<VIEW>(self);
    uint32_t w = 0, h = 0;
    v.gui->get_size(model(v), &w, &h);
    int fw = int(w), fh = int(h);
    // A height of zero means the editor gave no size, so one is worked out from the width.
    if (h == 0) selfhost::editorSizeForWidth(model(v), w, fw, fh);   // before the editor exists
    *rect = {0, 0, fw, fh};
    return V3_OK;
}

v3_result onSize(void* self, v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    View& v = viewOf<VIEW>(self);
    int fw, fh;
    selfhost::fitEditorSize(model(v), rect->right - rect->left, rect->bottom - rect->top, fw, fh);
    v.gui->set_size(model(v), uint32_t(fw), uint32_t(fh));
    return V3_OK;
}

v3_result setFrame(void* self, v3_plugin_frame** frame) {
    viewOf<VIEW>(self).frame = frame;
    return V3_OK;
}

v3_result canResize(void*) { return V3_TRUE; }

// A size the host proposes becomes the largest of the editor's aspect ratio within it.
v3_result checkSize(void* self, v3_view_rect* rect) {
    if (!rect) return V3_INVALID_ARG;
    View& v = viewOf<VIEW>(self);
    int fw, fh;
    selfhost::fitEditorSize(model(v), rect->right - rect->left, rect->bottom - rect->top, fw, fh);
    // The top left corner stays put: with left at 10 and a fitted width of 600, right becomes 610.
    rect->right = rect->left + fw;
    rect->bottom = rect->top + fh;
    return V3_TRUE;
}

// The run loop was given the timer interface, so self must be resolved with TIMER; VIEW would read
// the owner from the wrong place.
void onTimer(void* self) { tick(viewOf<TIMER>(self)); }

// The entries must keep the order of the interface's functions, as the host calls them by
// position. The same key function fills both key slots.
const v3_plugin_view_cpp VIEW_VTBL = {
    unknownOf<VIEW>(),
    {platformSupported, attached, removed, wheel, key, key, getSize, onSize, focus, setFrame, canResize,
     checkSize},
};

const v3_timer_handler_cpp TIMER_VTBL = {
    unknownOf<TIMER>(),
    {onTimer},
};

}   // namespace

v3_plugin_view** viewCreate(Instance* instance) {
    const clap_plugin_t* plug = instance->ctrl.plug;
    auto gui = static_cast<const clap_plugin_gui_t*>(plug->get_extension(plug, CLAP_EXT_GUI));
    auto timer =
        static_cast<const clap_plugin_timer_support_t*>(plug->get_extension(plug, CLAP_EXT_TIMER_SUPPORT));
    // Both extensions are required here because the rest of the code calls them without checking.
    if (!gui || !timer) return nullptr;
    // A failed allocation comes back as null, so no exception crosses into the host.
    View* v = new (std::nothrow) View();
    if (!v) return nullptr;
    v->faces = {&VIEW_VTBL, &TIMER_VTBL, v};
    v->instance = instance;
    v->gui = gui;
    v->timer = timer;
    // Taken only once nothing can fail any more; the view's last release gives it back.
    instanceRef(instance);
    return asObject<v3_plugin_view>(&v->faces.view);
}

}   // namespace k70vst3
